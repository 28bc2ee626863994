// The lzss filter as a sysop runs it: real program, real files, standard
// output and standard error compared byte for byte, and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/codec/codec_support.h"
#include "tests/support/temp_tree.h"

using namespace codectest;
using testsupport::read_file;
using testsupport::read_text;
using testsupport::TempTree;
using testsupport::write_file;

namespace {

// Runs the filter through the shell with its three streams tied to files in a temporary tree, then
// checks exit status, output and error text together. Each run rewrites the same input, output and
// error files, so a ToolRun holds copies that outlast the next run. Success leaves standard error
// empty; a refusal gives status 2, a message and no output.
struct ToolRun {
  int status = -1;
  Bytes out;
  std::string err;
};

// The paths are quoted but args is not, so the shell splits it: "-c -d" arrives as two arguments
// and an empty string as none.
ToolRun run_lzss(const TempTree& tree, const std::string& args, const Bytes& input) {
  write_file(tree.at("in"), input);
  std::string command = std::string("'") + LZSS_PROGRAM + "' " + args + " <'" + tree.at("in") +
                        "' >'" + tree.at("out") + "' 2>'" + tree.at("err") + "'";
  int raw = std::system(command.c_str());
  ToolRun r;
  // Without a normal exit the status stays -1, which matches none of the expected values.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(tree.at("out"));
  r.err = read_text(tree.at("err"));
  return r;
}

TEST(LzssTool, CompressesAndExpands) {
  TempTree tree;
  struct Case {
    const char* args;
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {"-c", {}, {0x00, 0x00}},
      {"-c", {0x61, 0x61, 0x61, 0x61}, {0xB0, 0x80, 0x11, 0x00, 0x00}},
      {"-d", {0xB0, 0xD8, 0xAC, 0x60, 0x00}, {0x61, 0x62, 0x63}},
      {"-d", {0x00, 0x00}, {}},
      {"-d", {0xB0, 0x80, 0x11}, {0x20, 0x00, 0x00}},  // no end marker: the limit text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + hex(c.in));
    ToolRun r = run_lzss(tree, c.args, c.in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.out), hex(c.out));
    EXPECT_EQ(r.err, "");
  }
}

TEST(LzssTool, TakesUpTo65535BytesAndRefusesMore) {
  TempTree tree;
  testsupport::Random rng(21);
  Bytes text = testsupport::text_bytes(rng, 65535);
  ToolRun r = run_lzss(tree, "-c", text);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == compress(production, text));
  // The full text lies above the expander's limit, so a shorter part of it makes the trip back.
  Bytes part(text.begin(), text.begin() + 30000);
  r = run_lzss(tree, "-d", compress(production, part));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == part);

  // At 65536 bytes the input is one too long, and both directions must refuse it before writing
  // output.
  text.push_back('x');
  for (const char* args : {"-c", "-d"}) {
    SCOPED_TRACE(args);
    r = run_lzss(tree, args, text);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "lzss: input longer than 65535 bytes\n");
  }
}

TEST(LzssTool, RefusesUnknownArguments) {
  TempTree tree;
  for (const char* args : {"", "-x", "-c -d", "c"}) {
    SCOPED_TRACE(args);
    ToolRun r = run_lzss(tree, args, {0x61});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "usage: lzss -c | -d  (standard input to standard output)\n");
  }
}

}  // namespace
