// The gaugehost command on files that are no usable module: each of info,
// render and run must end by itself with status 1 (no signal, no hang), one
// line on stderr that starts with "gaugehost:", and nothing else. The bad
// files are made here from the real transponder module; the real module
// itself passes the same commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "run_command.h"
#include "scratch.h"

namespace gaugehost::testing {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kModule = std::string(ZARN_DIST_DIR) + "/Zarn.transponder.gau";

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian fields of the good file, read and written with bounds checks.
template <typename Word>
Word get(const Bytes& b, size_t at) {
  if (at + sizeof(Word) > b.size()) throw std::out_of_range("field past the end of the module file");
  Word v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <typename Word>
void put(Bytes& b, size_t at, Word v) {
  if (at + sizeof(Word) > b.size()) throw std::out_of_range("field past the end of the module file");
  std::memcpy(b.data() + at, &v, sizeof v);
}
uint32_t u32(const Bytes& b, size_t at) { return get<uint32_t>(b, at); }
uint16_t u16(const Bytes& b, size_t at) { return get<uint16_t>(b, at); }
void put32(Bytes& b, size_t at, uint32_t v) { put<uint32_t>(b, at, v); }
void put16(Bytes& b, size_t at, uint16_t v) { put<uint16_t>(b, at, v); }

// Where the fields that the bad files change lie in the good module file.
struct PeFields {
  size_t pe = 0;               // "PE\0\0"
  size_t machine = 0;          // file header
  size_t section_count = 0;
  size_t size_of_image = 0;    // optional header (PE32)
  size_t size_of_headers = 0;
  size_t export_directory = 0; // data directory 0: RVA, size
  size_t sections = 0;         // section table, 40 bytes a section
  size_t linkage_slot = 0;     // Linkage's entry in the export address table
  size_t linkage = 0;          // the Linkage record

  explicit PeFields(const Bytes& file) {
    pe = u32(file, 0x3C);
    machine = pe + 4;
    section_count = pe + 6;
    size_t optional = pe + 24;
    size_of_image = optional + 56;
    size_of_headers = optional + 60;
    export_directory = optional + 96;
    sections = optional + u16(file, pe + 20);

    size_t exports = offset_of(file, u32(file, export_directory));
    size_t names = offset_of(file, u32(file, exports + 32));
    size_t ordinals = offset_of(file, u32(file, exports + 36));
    size_t functions = offset_of(file, u32(file, exports + 28));
    for (uint32_t i = 0; i < u32(file, exports + 24); ++i) {
      const char* name = reinterpret_cast<const char*>(&file.at(offset_of(file, u32(file, names + 4 * i))));
      if (std::strcmp(name, "Linkage") == 0) linkage_slot = functions + 4 * u16(file, ordinals + 2 * i);
    }
    if (!linkage_slot) throw std::runtime_error("the good module exports no Linkage");
    linkage = offset_of(file, u32(file, linkage_slot));
  }

  size_t offset_of(const Bytes& file, uint32_t rva) const {
    for (uint16_t s = 0; s < u16(file, section_count); ++s) {
      size_t header = sections + 40 * s;
      uint32_t start = u32(file, header + 12), size = u32(file, header + 16);
      if (rva >= start && rva < start + size) return u32(file, header + 20) + (rva - start);
    }
    throw std::runtime_error("RVA outside the good module's sections");
  }
};

struct BadFile {
  std::string name;
  std::optional<Bytes> bytes;  // none: the file does not exist
};

std::vector<BadFile> bad_files() {
  const Bytes good = read_bytes(kModule);
  const PeFields at(good);
  const uint32_t image_size = u32(good, at.size_of_image);
  auto changed = [&](std::function<void(Bytes&)> change) {
    Bytes copy = good;
    change(copy);
    return copy;
  };
  auto first = [&](size_t length) { return Bytes(good.begin(), good.begin() + long(length)); };

  std::vector<BadFile> files = {
      {"missing", std::nullopt},
      {"empty", Bytes{}},
      {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e', '\n'}},
      {"no_pe_signature", changed([&](Bytes& b) { b[at.pe] = 'X'; })},
      {"machine_not_i386", changed([&](Bytes& b) { b[at.machine] = 0x4D; })},
      {"export_directory_outside_image", changed([&](Bytes& b) { put32(b, at.export_directory, image_size + 0x1000); })},
      {"export_directory_of_absurd_size", changed([&](Bytes& b) { put32(b, at.export_directory + 4, 0xFFFFFFF0); })},
      {"linkage_outside_image", changed([&](Bytes& b) { put32(b, at.linkage_slot, image_size + 0x100); })},
      {"linkage_running_past_the_image", changed([&](Bytes& b) { put32(b, at.linkage_slot, image_size - 8); })},
      {"gauge_header_outside_image", changed([&](Bytes& b) { put32(b, at.linkage + 24, 0x7FFF0000); })},
      {"pe_header_past_the_end", changed([&](Bytes& b) { put32(b, 0x3C, 0x7FFFFFF0); })},
      {"image_of_absurd_size", changed([&](Bytes& b) { put32(b, at.size_of_image, 0xFFFFF000); })},
      {"headers_of_absurd_size", changed([&](Bytes& b) { put32(b, at.size_of_headers, 0xFFFFFFF0); })},
      {"absurd_section_count", changed([&](Bytes& b) { put16(b, at.section_count, 0xFFFF); })},
      {"section_data_of_absurd_size", changed([&](Bytes& b) { put32(b, at.sections + 16, 0x7FFFFFFF); })},
      {"section_of_absurd_virtual_size", changed([&](Bytes& b) { put32(b, at.sections + 8, 0xFFFFFFF0); })},
      // The error names the section: its name must not reach the terminal as it is.
      {"section_named_with_escapes", changed([&](Bytes& b) {
         const uint8_t name[8] = {0x1b, ']', '0', ';', 'x', 0x07, 0x1b, 'c'};
         std::copy(std::begin(name), std::end(name), b.begin() + long(at.sections));
         put32(b, at.sections + 8, 0xFFFFFFF0);
       })},
  };
  const size_t cuts[] = {1, 64, at.pe + 10, at.pe + 80, at.sections + 20, u32(good, at.size_of_headers),
                         u32(good, at.sections + 20) + 100, good.size() / 2, good.size() - 1};
  for (size_t length : cuts) files.push_back({"truncated_to_" + std::to_string(length), first(length)});
  return files;
}

struct Command {
  const char* name;
  // The arguments for a module file; the scenario and picture go into `scratch`.
  std::function<std::vector<std::string>(const std::string& module, const Scratch& scratch)> args;
};

const Command kCommands[] = {
    {"info", [](const std::string& module, const Scratch&) { return std::vector<std::string>{"info", module}; }},
    {"render",
     [](const std::string& module, const Scratch& scratch) {
       return std::vector<std::string>{"render", module, "--set", "TOKEN_TRANSPONDER_CODE=0x1234", "-o",
                                       scratch.file("picture.png")};
     }},
    {"run",
     [](const std::string& module, const Scratch& scratch) {
       std::string script = scratch.file("session.scenario");
       std::ofstream(script) << "set TOKEN_TRANSPONDER_CODE 0x1234\ninstall\nrefresh\nexpect texts \"1234\"\n";
       return std::vector<std::string>{"run", module, script};
     }},
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

class CommandLine : public ::testing::TestWithParam<Command> {};

INSTANTIATE_TEST_SUITE_P(Commands, CommandLine, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CommandLine, RealModulePasses) {
  Scratch scratch;
  CommandOutcome run = run_command(GAUGEHOST, GetParam().args(kModule, scratch), scratch.folder(), kTimeLimit);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_P(CommandLine, BadFileGivesOneLineAndStatusOne) {
  for (const BadFile& bad : bad_files()) {
    SCOPED_TRACE(bad.name);
    Scratch scratch;
    std::string module = scratch.file(bad.name + ".gau");
    if (bad.bytes) std::ofstream(module, std::ios::binary).write(reinterpret_cast<const char*>(bad.bytes->data()),
                                                                 std::streamsize(bad.bytes->size()));
    CommandOutcome run = run_command(GAUGEHOST, GetParam().args(module, scratch), scratch.folder(), kTimeLimit);
    ASSERT_TRUE(run.finished) << "still running after " << kTimeLimit.count() << " ms";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("gaugehost: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end() - 1, [](char c) { return c >= 0x20 && c < 0x7f; }))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.file("picture.png")));
  }
}

// A parent that ignores SIGCHLD (some CI runners, shells and scripts do)
// passes that on through exec, and the kernel would then reap the command's
// worker and lose its exit status. The command's verdict stands all the same:
// a failing scenario fails, a passing one passes.
TEST(ParentIgnoringChildren, LeavesTheVerdictAsItIs) {
  const std::vector<std::string> ignoring = {"--ignore-signal=CHLD"};
  {
    // The premise: what env starts does ignore SIGCHLD (signal 17, bit 16 of SigIgn).
    Scratch scratch;
    CommandOutcome status = run_command("/usr/bin/env", {"--ignore-signal=CHLD", "cat", "/proc/self/status"},
                                        scratch.folder(), kTimeLimit);
    const size_t at = status.out.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status.out;
    EXPECT_TRUE(std::stoull(status.out.substr(at + 8, 16), nullptr, 16) >> (SIGCHLD - 1) & 1) << status.out;
  }
  struct Case {
    const char* name;
    const char* script;
    int status;
  };
  const Case cases[] = {
      {"failing", "install\nrefresh\nexpect texts \"7777\"\n", 1},
      {"passing", "install\nrefresh\nexpect texts \"0000\"\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::string script = scratch.file("session.scenario");
    std::ofstream(script) << c.script;
    CommandOutcome run = run_command("/usr/bin/env", {"--ignore-signal=CHLD", GAUGEHOST, "run", kModule, script},
                                     scratch.folder(), kTimeLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    if (c.status) {
      EXPECT_EQ(run.err, script + ":3: expected texts \"7777\", got \"0000\"\n");
    }
  }
}

// A value for --set is of the variable's kind or refused in one line that
// names the option; nothing is drawn.
TEST(RenderOption, RefusesAValueThatIsNotOfTheVariablesKind) {
  for (const char* value : {"nan", "inf", "1e300", "1.5", "4294967296", "-2147483649"}) {
    SCOPED_TRACE(value);
    Scratch scratch;
    const std::string set = std::string("TOKEN_TRANSPONDER_CODE=") + value;
    CommandOutcome run = run_command(GAUGEHOST, {"render", kModule, "--set", set, "-o", scratch.file("picture.png")},
                                     scratch.folder(), kTimeLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "gaugehost: " + kModule + ": --set " + set +
                           ": TOKEN_TRANSPONDER_CODE is a packed variable: it takes an integer from -2147483648 to "
                           "4294967295 (0xFFFFFFFF), in decimal or hex, not \"" + value + "\"\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("picture.png")));
  }
}

}  // namespace
}  // namespace gaugehost::testing
