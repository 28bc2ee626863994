// Message bases for the tests of tbmsg: a small TriBBS tree in a temporary
// home directory, messages posted into it by the importer's own posting code,
// byte surgery for damaged trees, and tbmsg run in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "tests/support/main_runner.h"
#include "tests/support/temp_tree.h"

namespace tbmsgtest {

using testsupport::Bytes;

using ToolResult = testsupport::MainResult;

// tbmsg_main with these arguments (the program name is added).
ToolResult tbmsg(const std::vector<std::string>& args);

// The home directory (current while the object lives) holds SYSDAT2.DAT,
// naming the BBS directory home/bbs, with MWORK, MCONF.DAT of `conferences`
// records, SYSDAT1.DAT, USERS.DAT and USERS.IDX of the given users.
class Base {
 public:
  explicit Base(std::uint16_t conferences = 2,
                std::vector<std::string> users = {"Bob Smith", "John Smith"});
  Base(const Base&) = delete;
  Base& operator=(const Base&) = delete;

  const std::string& bbs() const { return bbs_; }
  std::string mwork(const std::string& name) const { return bbs_ + "/MWORK/" + name; }
  // "M0001.TXT" and so on, under MWORK.
  std::string conf_file(std::uint16_t conference, const char* extension) const;

  // Posts `text` (a door message file: names first, then the body) as the
  // importer does, from sysop Bob Smith at the fixed clock time.
  void post(std::uint16_t conference, const std::string& text);
  // tbmsg with --bbs pointing at this base.
  ToolResult tool(std::vector<std::string> args) const;

  void set_highest(std::uint16_t conference, std::int32_t highest);
  std::int32_t highest(std::uint16_t conference) const;

  testsupport::TempTree home{true};
  testsupport::FakeGuard fake_guard;

 private:
  std::string bbs_;
};

// Byte surgery on a file.
void patch(const std::string& path, std::size_t at, const Bytes& bytes);
void patch32(const std::string& path, std::size_t at, std::uint32_t value);
void cut_to(const std::string& path, std::size_t length);
std::uint32_t load32_at(const std::string& path, std::size_t at);
std::uint16_t load16_at(const std::string& path, std::size_t at);

// A message of 31 lines that compresses: it is stored compressed.
std::string long_text();

}  // namespace tbmsgtest
