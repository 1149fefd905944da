// Declaration files and the --variable and --event options: what a good one
// declares, and the one line a bad one gets, naming where it came from.
#include <gtest/gtest.h>

#include "gauge/declarations.h"

namespace gaugehost::testing {
namespace {

TEST(DeclarationFile, ReadsVariablesAndEvents) {
  // The entries cover the ways to write a number: a JSON number, or a string in hexadecimal. An
  // event may set a variable by name, by number or not at all, and the name is already turned into
  // its token when parsing returns.
  Declarations d = parse_declarations(R"({
    "variables": [
      {"name": "TOKEN_CODE", "token": 38, "type": "packed", "meaning": "four octal digits"},
      {"name": "TOKEN_LAMP", "token": "0x1A", "type": "double"}
    ],
    "events": [
      {"name": "EVENT_CODE_SET", "id": "0x100B3", "sets": "TOKEN_CODE", "meaning": "sets the code"},
      {"name": "EVENT_BY_NUMBER", "id": 65841, "sets": "26"},
      {"name": "EVENT_LAMP_AREA", "id": "0x10132"}
    ]
  })", "x.gau.json");
  // A token without a declaration yields a null pointer, so this assertion has to stop the test
  // before the lines below dereference the result.
  ASSERT_NE(d.variable(38), nullptr);
  EXPECT_EQ(d.variable(38)->name, "TOKEN_CODE");
  EXPECT_EQ(d.variable(38)->type, VariableType::packed);
  EXPECT_EQ(d.variable(38)->meaning, "four octal digits");
  // The file wrote this token as "0x1A", which is 26; its type "double" is called real in the
  // code.
  EXPECT_EQ(d.variable(26)->type, VariableType::real);
  EXPECT_EQ(d.event(0x100B3)->sets, 38u);
  // The event was declared with "sets": "26", a number inside a string, and it reaches the same
  // variable as the name TOKEN_LAMP would.
  EXPECT_EQ(d.event(65841)->sets, 26u);
  // An event that sets nothing holds no value here, which keeps it apart from one that sets token
  // 0.
  EXPECT_EQ(d.event(0x10132)->sets, std::nullopt);

  // Names and numbers mean the same; what is not declared goes by number.
  EXPECT_EQ(d.token("TOKEN_LAMP"), 26u);
  EXPECT_EQ(d.token("26"), 26u);
  // Token 77 is not declared in this file: a number is accepted as it stands, while an unknown
  // name on the next line gives no token.
  EXPECT_EQ(d.token("0x4D"), 77u);
  EXPECT_EQ(d.token("TOKEN_NONE"), std::nullopt);
  EXPECT_EQ(d.event_id("EVENT_CODE_SET"), 0x100B3u);
  EXPECT_EQ(d.token_name(38), "TOKEN_CODE");
  // Without a declared name, a token is shown in decimal and an event in hexadecimal, as the
  // 0x1FA01 case below shows.
  EXPECT_EQ(d.token_name(77), "77");
  EXPECT_EQ(d.event_name(0x10132), "EVENT_LAMP_AREA");
  EXPECT_EQ(d.event_name(0x1FA01), "0x1FA01");
  // Numbers are listed as they were declared.
  EXPECT_EQ(d.token_number(38), "38");
  // The spelling is kept with the declaration: token 26 was written "0x1A" and comes back that
  // way, while 38 was written in decimal.
  EXPECT_EQ(d.token_number(26), "0x1A");
  EXPECT_EQ(d.token_number(77), "77");
  EXPECT_EQ(d.event_number(0x100B3), "0x100B3");
  // This event was declared in decimal and stays so, although the undeclared event on the next
  // line falls back to hexadecimal.
  EXPECT_EQ(d.event_number(65841), "65841");
  EXPECT_EQ(d.event_number(0x1FA01), "0x1FA01");
  // The options remember the spelling as well, in a flag beside the number, so that a listing can
  // follow what the user typed.
  EXPECT_EQ(parse_variable_option("0x7A01=packed:TOKEN_X").token_in_hex, true);
  EXPECT_EQ(parse_event_option("65715=EVENT_X").id_in_hex, false);

  // Both lists may be left out; an empty object is a valid file that declares nothing.
  EXPECT_TRUE(parse_declarations("{}", "empty.json").variables().empty());
  // A file without kinds and ranges says nothing of them.
  EXPECT_EQ(d.variable(38)->kind, ValueKind::unstated);
  EXPECT_FALSE(d.variable(38)->range);
}

// A variable's kind and range: what its value means and the values the gauge
// shows, as the value reads (digits by their digits, not their packed word).
TEST(DeclarationFile, ReadsAVariablesKindAndRange) {
  // One variable for each kind, and a fourth that has a kind but no range.
  Declarations d = parse_declarations(R"({"variables": [
      {"name": "TOKEN_ALTITUDE", "token": 77, "type": "packed", "kind": "integer", "lowest": -1000, "highest": 50000},
      {"name": "TOKEN_ADF", "token": 78, "type": "packed", "kind": "digits", "lowest": 190, "highest": 1750},
      {"name": "TOKEN_DME", "token": 79, "type": "double", "kind": "double", "lowest": 0, "highest": 199.9},
      {"name": "TOKEN_CODE", "token": 80, "type": "packed", "kind": "digits"}
    ]})", "x.gau.json");
  EXPECT_EQ(d.variable(77)->kind, ValueKind::integer);
  EXPECT_EQ(d.variable(77)->range->lowest, -1000);
  EXPECT_EQ(d.variable(77)->range->highest, 50000);
  EXPECT_EQ(d.variable(78)->kind, ValueKind::digits);
  // The limit is the plain number 1750. Its packed word would be 0x1750, which is 5968, so a
  // reader that packed the limit would fail here.
  EXPECT_EQ(d.variable(78)->range->highest, 1750);
  // The JSON kind "double" becomes ValueKind::real, as the type "double" becomes
  // VariableType::real.
  EXPECT_EQ(d.variable(79)->kind, ValueKind::real);
  EXPECT_EQ(d.variable(79)->range->highest, 199.9);
  EXPECT_EQ(d.variable(80)->kind, ValueKind::digits);
  // A kind may stand without a range. The reverse, a range without a kind, is refused in the table
  // of the next test.
  EXPECT_FALSE(d.variable(80)->range);
}

TEST(DeclarationFile, BadFilesGetOneLineNamingTheFileAndTheProblem) {
  // A declaration text and the complete message it must produce. Since the whole message is
  // compared, any change of wording in the parser has to be made here too.
  struct Case {
    const char* json;
    const char* error;
  };
  // Positions count from 1, for lines and columns as for list entries: in the first case the stray
  // comma follows two spaces, the quoted key, a colon, a space and a bracket, which puts it in
  // column 17. Duplicates are found by value, so 1 and "0x1" collide, as do 5 and "0x5". The
  // number 4294967296 is one more than 0xFFFFFFFF and so just out of range. Limits of kind integer
  // span both the signed and the unsigned reading of 32 bits; those of kind digits stop at eight
  // nines, one digit per 4 bits.
  const Case cases[] = {
      {"{\n  \"variables\": [,]\n}", "f.json: not valid JSON at line 2, column 17"},
      {"[]", "f.json: the declaration is not a JSON object"},
      {R"({"variable": []})", "f.json: unknown key \"variable\" (variables, events)"},
      {R"({"variables": {}})", "f.json: \"variables\" is not a list"},
      {R"({"variables": [7]})", "f.json: variable 1 is not an object"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "unit": "feet"}]})",
       "f.json: variable 1 has an unknown key \"unit\""},
      {R"({"variables": [{"token": 1, "type": "packed"}]})", "f.json: variable 1 lacks \"name\""},
      {R"({"variables": [{"name": "1ST", "token": 1, "type": "packed"}]})",
       "f.json: variable 1 has a bad name \"1ST\" (letters, digits and _, not starting with a digit)"},
      {R"({"variables": [{"name": "A", "type": "packed"}]})", "f.json: variable 1 lacks \"token\""},
      {R"({"variables": [{"name": "A", "token": -1, "type": "packed"}]})",
       "f.json: variable 1 has a bad \"token\" -1 (a number from 0 to 0xFFFFFFFF, or \"0x...\")"},
      {R"({"variables": [{"name": "A", "token": 4294967296, "type": "packed"}]})",
       "f.json: variable 1 has a bad \"token\" 4294967296 (a number from 0 to 0xFFFFFFFF, or \"0x...\")"},
      {R"({"variables": [{"name": "A", "token": "0xZZ", "type": "packed"}]})",
       "f.json: variable 1 has a bad \"token\" \"0xZZ\" (a number from 0 to 0xFFFFFFFF, or \"0x...\")"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "int"}]})",
       "f.json: variable 1 has a bad type \"int\" (packed or double)"},
      {R"({"variables": [{"name": "A", "token": 1}]})", "f.json: variable 1 lacks \"type\""},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "meaning": 3}]})",
       "f.json: variable 1 has a \"meaning\" that is not a string: 3"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed"}, {"name": "B", "token": "0x1", "type": "double"}]})",
       "f.json: variable 2 declares token 1 a second time"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed"}, {"name": "A", "token": 2, "type": "double"}]})",
       "f.json: variable 2 declares the name A a second time"},
      {R"({"events": [{"name": "E", "id": 5}, {"name": "F", "id": "0x5"}]})",
       "f.json: event 2 declares event 0x5 a second time"},
      {R"({"events": [{"name": "E", "id": 5}, {"name": "E", "id": 6}]})",
       "f.json: event 2 declares the name E a second time"},
      {R"({"events": [{"name": "E", "id": 5, "token": 1}]})", "f.json: event 1 has an unknown key \"token\""},
      {R"({"events": [{"name": "E"}]})", "f.json: event 1 lacks \"id\""},
      {R"({"events": [{"name": "E", "id": 5, "sets": "TOKEN_NONE"}]})",
       "f.json: E sets \"TOKEN_NONE\", which no variable declares"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "feet"}]})",
       "f.json: variable 1 has a bad kind \"feet\" (integer or digits for a packed variable, double for a double one)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "double"}]})",
       "f.json: variable 1 is of type packed but of kind double (integer or digits for a packed variable, double for "
       "a double one)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "double", "kind": "integer"}]})",
       "f.json: variable 1 is of type double but of kind integer (integer or digits for a packed variable, double for "
       "a double one)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "integer", "lowest": 0}]})",
       "f.json: variable 1 has one end of a range: give both \"lowest\" and \"highest\""},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "lowest": 0, "highest": 9}]})",
       "f.json: variable 1 has a range but no \"kind\" (integer, digits or double)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "integer",
                          "lowest": 0.5, "highest": 9}]})",
       "f.json: variable 1 has a bad \"lowest\" 0.5 (a whole number from -2147483648 to 4294967295)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "integer",
                          "lowest": 0, "highest": 4294967296}]})",
       "f.json: variable 1 has a bad \"highest\" 4294967296 (a whole number from -2147483648 to 4294967295)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "digits", "lowest": -1, "highest": 9}]})",
       "f.json: variable 1 has a bad \"lowest\" -1 (a whole number from 0 to 99999999, as its digits read)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "double", "kind": "double", "lowest": "0", "highest": 9}]})",
       "f.json: variable 1 has a bad \"lowest\" \"0\" (a finite number)"},
      {R"({"variables": [{"name": "A", "token": 1, "type": "packed", "kind": "integer", "lowest": 9, "highest": 0}]})",
       "f.json: variable 1 has a \"lowest\" above its \"highest\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      parse_declarations(c.json, "f.json");
      // Reached only when the parser did not throw. It records a failure and lets the loop go on,
      // so one run reports every case that is wrongly accepted.
      ADD_FAILURE() << "accepted";
    } catch (const DeclarationError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(DeclarationOptions, ReadTheirFormsAndRefuseOthers) {
  // The form is TOKEN=TYPE:NAME, and each of the three parts is checked on its own below.
  VariableDeclaration v = parse_variable_option("77=packed:TOKEN_ADF");
  EXPECT_EQ(v.token, 77u);
  EXPECT_EQ(v.type, VariableType::packed);
  EXPECT_EQ(v.name, "TOKEN_ADF");
  EXPECT_EQ(parse_variable_option("0x4D=double:TOKEN_ADF_LAMP").type, VariableType::real);

  EventDeclaration e = parse_event_option("0x1FA01=EVENT_ADF_SET");
  EXPECT_EQ(e.id, 0x1FA01u);
  EXPECT_EQ(e.name, "EVENT_ADF_SET");
  // An option is parsed alone, with no variables to look in, so the target of sets= is kept as
  // text, empty when not given. It becomes a token later, in resolve().
  EXPECT_EQ(e.sets_name, "");
  EXPECT_EQ(parse_event_option("0x1FA01=EVENT_ADF_SET:sets=TOKEN_ADF").sets_name, "TOKEN_ADF");

  // In order: no number, no type, an unknown type, a token that is not a number, an empty name, a
  // name starting with a digit, and the two sides swapped.
  const char* const bad_variables[] = {"TOKEN_ADF", "77=TOKEN_ADF", "77=int:TOKEN_ADF", "x=packed:TOKEN_ADF",
                                       "77=packed:", "77=packed:7UP", "packed:TOKEN_ADF=77"};
  for (const char* text : bad_variables) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_variable_option(text), DeclarationError);
  }
  // In order: no id, an empty name, an id that is not a number, a target without the word sets=,
  // and sets= with nothing after it.
  const char* const bad_events[] = {"EVENT_ADF_SET", "0x1FA01=", "nope=EVENT_ADF_SET", "0x1FA01=EVENT_ADF_SET:TOKEN_ADF",
                                    "0x1FA01=EVENT_ADF_SET:sets="};
  for (const char* text : bad_events) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_event_option(text), DeclarationError);
  }
  // This block checks the wording alone. That the same text is refused at all is already asserted
  // in the loop over bad_variables, so an accepted option does not slip by here.
  try {
    parse_variable_option("77=int:TOKEN_ADF");
  } catch (const DeclarationError& error) {
    EXPECT_EQ(std::string(error.what()),
              "--variable 77=int:TOKEN_ADF: the type \"int\" is neither packed nor double (wants TOKEN=TYPE:NAME, "
              "e.g. 77=packed:TOKEN_ADF or 77=double:TOKEN_ADF)");
  }
}

TEST(DeclarationOptions, WinOverTheFile) {
  Declarations file = parse_declarations(R"({
    "variables": [{"name": "TOKEN_CODE", "token": 38, "type": "packed"},
                  {"name": "TOKEN_LAMP", "token": 26, "type": "double"}],
    "events": [{"name": "EVENT_CODE_SET", "id": "0x100B3", "sets": "TOKEN_CODE"}]
  })", "x.gau.json");
  // The two variable options collide with the file in different ways: the first reuses token 38
  // under a new name and type, the second reuses the name TOKEN_LAMP for another token.
  Declarations options = declarations_from_options({"38=double:TOKEN_CODE_AS_DOUBLE", "77=packed:TOKEN_LAMP"},
                                                   {"0x1FA01=EVENT_ADF_SET:sets=TOKEN_LAMP"});
  // Merging comes before resolving, so the option's sets=TOKEN_LAMP is looked up among the merged
  // variables and finds token 77, not the file's 26. The file's own event had its target turned
  // into token 38 when the file was parsed, so it survives the loss of the name TOKEN_CODE.
  file.merge(options);
  file.resolve("the command line");
  // Token 38 is now a double under its new name; TOKEN_LAMP moved to token 77.
  EXPECT_EQ(file.variable(38)->type, VariableType::real);
  EXPECT_EQ(file.token_name(38), "TOKEN_CODE_AS_DOUBLE");
  // A name belongs to one token, so when the option takes TOKEN_LAMP for 77, the file's
  // declaration of 26 goes altogether instead of staying on without a name.
  EXPECT_EQ(file.variable(26), nullptr);
  EXPECT_EQ(file.token("TOKEN_LAMP"), 77u);
  EXPECT_EQ(file.event(0x1FA01)->sets, 77u);
  // The file's event still sets the token it named.
  EXPECT_EQ(file.event(0x100B3)->sets, 38u);

  // Building declarations from options accepts a target that nothing declares, because a file
  // merged later may declare it. The complaint comes from resolve(), which puts the text it is
  // given at the front of the message.
  Declarations dangling = declarations_from_options({}, {"0x1FA01=EVENT_ADF_SET:sets=TOKEN_ADF"});
  try {
    dangling.resolve("the command line");
    ADD_FAILURE() << "accepted";
  } catch (const DeclarationError& e) {
    EXPECT_EQ(std::string(e.what()), "the command line: EVENT_ADF_SET sets \"TOKEN_ADF\", which no variable declares");
  }
}

TEST(DeclarationOptions, TwoForOneTokenIdOrNameAreRefused) {
  // Each case holds the --variable texts and then the --event texts. Between options there is no
  // winner as there is over a file: a repeated token, id or name is an error even when the types
  // differ.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"77=packed:TOKEN_ADF", "77=double:TOKEN_ADF_LAMP"}, {}},
      {{"77=packed:TOKEN_ADF", "0x4D=double:TOKEN_ADF_LAMP"}, {}},  // 0x4D is 77
      {{"77=packed:TOKEN_ADF", "78=double:TOKEN_ADF"}, {}},
      {{}, {"0x1FA01=EVENT_ADF_SET", "0x1FA01=EVENT_ADF_OTHER"}},
  };
  for (const auto& [variables, events] : cases) {
    // The trace shows the later option of the colliding pair, taken from whichever list the case
    // fills.
    SCOPED_TRACE(variables.empty() ? events.back() : variables.back());
    EXPECT_THROW(declarations_from_options(variables, events), DeclarationError);
  }
  // The same pair is in the table above, which asserts that it throws; here the message is
  // checked. It quotes the later option as typed but gives the shared token in decimal, so 0x4D
  // reads as 77.
  try {
    declarations_from_options({"77=packed:TOKEN_ADF", "0x4D=double:TOKEN_ADF_LAMP"}, {});
  } catch (const DeclarationError& e) {
    EXPECT_EQ(std::string(e.what()), "--variable 0x4D=double:TOKEN_ADF_LAMP and an earlier --variable both declare token 77");
  }
}

TEST(UndeclaredName, GetsTheDeclaredNameItIsCloseTo) {
  Declarations declared = parse_declarations(R"({
    "variables": [{"name": "TOKEN_ADF_FREQUENCY", "token": "0x7A01", "type": "packed"},
                  {"name": "TOKEN_LAMP", "token": 26, "type": "double"}],
    "events": [{"name": "EVENT_ADF_SET", "id": "0x1FA10"}]
  })", "x.gau.json");
  // The first three names are near misses: one cut short, and two with a single wrong letter. The
  // last shares just the TOKEN_ prefix with the declared names, which must not count as close, so
  // its message explains how to declare the variable instead of suggesting one.
  const std::pair<const char*, const char*> variables[] = {
      {"TOKEN_ADF_FREQ", "unknown variable \"TOKEN_ADF_FREQ\" (did you mean TOKEN_ADF_FREQUENCY?)"},
      {"TOKEN_ADF_FREQUENZY", "unknown variable \"TOKEN_ADF_FREQUENZY\" (did you mean TOKEN_ADF_FREQUENCY?)"},
      {"TOKEN_LAMB", "unknown variable \"TOKEN_LAMB\" (did you mean TOKEN_LAMP?)"},
      {"TOKEN_PITOT", "unknown variable \"TOKEN_PITOT\": nothing declares it; declare it in x.gau.json beside the "
                      "module or with --variable TOKEN=packed:TOKEN_PITOT (or =double:TOKEN_PITOT)"},
  };
  for (const auto& [name, message] : variables) EXPECT_EQ(undeclared_variable(name, "x.gau.json", &declared), message);
  // Events get the same treatment: EVENT_ADF is the start of EVENT_ADF_SET, and the suggestion
  // comes from the declared events.
  EXPECT_EQ(undeclared_event("EVENT_ADF", "x.gau.json", &declared),
            "unknown event \"EVENT_ADF\" (did you mean EVENT_ADF_SET?)");
}

}  // namespace
}  // namespace gaugehost::testing
