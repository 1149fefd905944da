// The server's guards as plain functions: which requests it takes, how it
// reads a body, and how module text reaches the page.
#include <gtest/gtest.h>

#include "serve/live_gauge.h"
#include "serve/page_text.h"
#include "serve/request_body.h"
#include "serve/trust.h"

namespace gaugehost::testing {
namespace {

// Host and Origin go in as lists, since a request may lack a header or repeat it. The table
// expects a missing or repeated Host to be refused, and a foreign Origin to stop POST and DELETE
// but not GET.
TEST(Trust, OnlyThisServersOwnHostAndPageAreTaken) {
  struct Case {
    const char* method;
    std::vector<std::string_view> hosts, origins;
    bool taken;
  };
  const Case cases[] = {
      {"GET", {"127.0.0.1:8080"}, {}, true},
      {"GET", {"localhost:8080"}, {}, true},
      {"GET", {"LocalHost:8080"}, {}, true},
      {"GET", {"[::1]:8080"}, {}, true},
      // Reading with a foreign origin: the browser keeps the answer from that page.
      {"GET", {"127.0.0.1:8080"}, {"http://evil.example"}, true},
      {"POST", {"127.0.0.1:8080"}, {}, true},                      // no Origin: not a browser's cross-site request
      {"POST", {"127.0.0.1:8080"}, {"http://127.0.0.1:8080"}, true},
      {"POST", {"localhost:8080"}, {"http://localhost:8080"}, true},
      {"GET", {"evil.example"}, {}, false},
      {"GET", {"evil.example:8080"}, {}, false},
      {"GET", {"127.0.0.1:8081"}, {}, false},
      {"GET", {"127.0.0.1"}, {}, false},  // port 80 only
      {"GET", {"127.0.0.1.evil.example:8080"}, {}, false},
      {"GET", {}, {}, false},
      {"GET", {"127.0.0.1:8080", "evil.example"}, {}, false},
      {"POST", {"127.0.0.1:8080"}, {"http://evil.example"}, false},
      {"POST", {"127.0.0.1:8080"}, {"null"}, false},
      {"POST", {"127.0.0.1:8080"}, {"http://localhost:8080"}, false},  // not the page that was loaded
      {"POST", {"127.0.0.1:8080"}, {"https://127.0.0.1:8080"}, false},
      {"DELETE", {"127.0.0.1:8080"}, {"http://evil.example"}, false},
      {"POST", {"127.0.0.1:8080"}, {"http://127.0.0.1:8080", "http://evil.example"}, false},
  };
  for (const Case& c : cases) {
    auto refusal = refuse_foreign({c.method, c.hosts, c.origins}, 8080);
    std::string shown = std::string(c.method) + " host " + (c.hosts.empty() ? "-" : std::string(c.hosts[0])) +
                        " origin " + (c.origins.empty() ? "-" : std::string(c.origins[0]));
    EXPECT_EQ(!refusal, c.taken) << shown;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403) << shown;
    }
  }
  // Port 80 is HTTP's default, so here a Host without a port names this server; the same Host is
  // refused in the table, where the server is on 8080.
  EXPECT_FALSE(refuse_foreign({"GET", {"127.0.0.1"}, {}}, 80));
}

TEST(RequestBody, NestingIsBoundedBeforeParsingAndNoMessageRepeatsTheBody) {
  struct Case {
    std::string body;
    int status;  // 0: read
    const char* message;
  };
  // 4 << 20 is 4,194,304 open brackets and not one closed. The expected message speaks of depth,
  // not of broken JSON, so the depth check has to come before the parser.
  const std::string deep = std::string(4 << 20, '[');
  // The limit is inclusive: the object plus 15 arrays makes 16 levels and is read, while 17 braces
  // are refused. An empty body has status 0 and must come back as an object.
  const Case cases[] = {
      {deep, 400, "nests deeper than 16 levels"},
      {std::string(17, '{'), 400, "nests deeper"},
      {"{\"a\":" + std::string(15, '[') + std::string(15, ']') + "}", 0, ""},
      {"{\"a\": \"" + std::string(1000, '[') + "\"}", 0, ""},  // brackets in a string do not nest
      {"{\"a\": \"\\\"[[[[[[[[[[[[[[[[[[[[\"}", 0, ""},
      {"[1, 2]", 400, "must be a JSON object"},
      {"{\"x\": ", 400, "not valid JSON"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    std::string shown = c.body.substr(0, 40);
    try {
      nlohmann::json value = read_json_object("application/json", c.body);
      // Reached only when nothing was thrown, so a case that expects 400 fails here; one that
      // expects 0 but throws fails at the status check below.
      EXPECT_EQ(c.status, 0) << shown;
      EXPECT_TRUE(value.is_object()) << shown;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, c.status) << shown;
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_LT(std::string(e.what()).size(), 100u) << shown;
    }
  }
  EXPECT_THROW(read_json_object("text/plain", "{}"), ApiError);
  EXPECT_EQ(brief(nlohmann::json(std::string(5000, 'x'))).size(), 43u);
}

TEST(PageText, ModuleBytesAreReadAsWindows1252UnlessTheyAreUtf8) {
  struct Case {
    std::string bytes, shown;
  };
  // Once a string is not UTF-8, each of its bytes is read alone: E2 82 is the start of a
  // three-byte character, so E2 turns into C3 A2 and 82 into E2 80 9A.
  const Case cases[] = {
      {"Zarn.radio", "Zarn.radio"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},        // UTF-8 already: unchanged
      {"Z\xE4rn\xFF", "Z\xC3\xA4rn\xC3\xBF"},            // ä, ÿ
      {"\x80 \x85 \x99", "\xE2\x82\xAC \xE2\x80\xA6 \xE2\x84\xA2"},  // €, …, ™
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // undefined: C1 controls
      {"\xC0\x80", "\xC3\x80\xE2\x82\xAC"},               // overlong: not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},   // a surrogate: not UTF-8
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // past U+10FFFF
      {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},               // cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_text(c.bytes), c.shown) << c.bytes;
    EXPECT_TRUE(is_utf8(page_text(c.bytes))) << c.bytes;
  }
  // The bad bytes sit in a value, in a nested array and in a key, because dump() throws on any of
  // them. The default json object keeps its keys sorted, which fixes the order in the expected
  // text.
  nlohmann::json reply = {{"name", "\xFF"}, {"texts", {"ok", "\x80"}}, {"\xE9", 1}};
  make_page_text(reply);
  EXPECT_EQ(reply.dump(), "{\"name\":\"\xC3\xBF\",\"texts\":[\"ok\",\"\xE2\x82\xAC\"],\"\xC3\xA9\":1}");
}

}  // namespace
}  // namespace gaugehost::testing
