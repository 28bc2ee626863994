// The tests' message bases: laid out byte by byte, posted into through the
// importer's posting of a message file, damaged by hand.
#include "tests/tbmsg/fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/message_files.h"
#include "run/run.h"
#include "tools/tbmsg/tbmsg.h"

namespace tbmsgtest {
namespace {

// A record of `size` bytes with the text at its start and zeros after it. The text must not be
// longer than the record, since all of it is copied.
Bytes record_with_text(std::size_t size, const std::string& text) {
  Bytes b(size, 0);
  std::memcpy(b.data(), text.data(), text.size());
  return b;
}

// USERS.IDX: (name hash, user number), sorted by hash.
Bytes user_index(const std::vector<std::string>& users) {
  // User numbers count from 1 in the order given. Pairs compare by hash first, then by number, so
  // equal hashes still have a fixed order.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;
  for (std::size_t i = 0; i < users.size(); ++i)
    entries.emplace_back(bbsdata::name_crc32(users[i].c_str()), static_cast<std::uint16_t>(i + 1));
  std::sort(entries.begin(), entries.end());
  // Six bytes an entry: the hash in four, the user number in two, both little-endian.
  Bytes b(entries.size() * 6);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bbsdata::le::store32(&b[i * 6], entries[i].first);
    bbsdata::le::store16(&b[i * 6 + 4], entries[i].second);
  }
  return b;
}

}  // namespace

ToolResult tbmsg(const std::vector<std::string>& args) {
  return testsupport::run_main(tbmsg::tbmsg_main, "tbmsg", args);
}

Base::Base(std::uint16_t conferences, std::vector<std::string> users) {
  bbs_ = home.at("bbs");
  testsupport::make_dir(bbs_ + "/MWORK");
  // The directory's path opens the record, so a run without --bbs finds this base from the home
  // directory.
  testsupport::write_file(home.at("SYSDAT2.DAT"), record_with_text(256, bbs_));
  testsupport::write_file(bbs_ + "/SYSDAT1.DAT", Bytes(256, 0));
  Bytes mconf(std::size_t{conferences} * 256, 0);
  for (std::size_t c = 0; c < conferences; ++c) bbsdata::le::store16(&mconf[c * 256 + 2], 0x0102);
  testsupport::write_file(mwork("MCONF.DAT"), mconf);
  // The user records are blank; the names given to the constructor reach the base only as hashes
  // in USERS.IDX.
  testsupport::write_file(mwork("USERS.DAT"), Bytes(users.size() * 256, 0));
  testsupport::write_file(mwork("USERS.IDX"), user_index(users));
  // A fixed clock gives posted headers the date 03/05/24 09:07, which lets tests compare whole
  // outputs. A test may set another time before it posts.
  testsupport::fake.fixed_time = true;
  testsupport::fake.now = {2024, 3, 5, 9, 7, 45};
}

std::string Base::conf_file(std::uint16_t conference, const char* extension) const {
  char name[32];
  std::snprintf(name, sizeof name, "M%04u.%s", unsigned{conference}, extension);
  return mwork(name);
}

// Goes through a real sdmsg.1 in the home directory, which has to be the current one because the
// file is deleted by its bare name. A refused posting throws, so a test cannot go on with a
// message missing.
void Base::post(std::uint16_t conference, const std::string& text) {
  testsupport::write_file(home.at("sdmsg.1"), text);
  run::RunConfig config;
  config.conference_number = static_cast<std::int16_t>(conference);
  std::strcpy(config.sysop_full_name.data(), "Bob Smith");
  run::Recipient recipient;
  if (!run::post_message_file(config, 1, recipient, run::obtain_block))
    throw std::runtime_error("the message was not posted");
  run::delete_message_file("sdmsg.1");
}

ToolResult Base::tool(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--bbs", bbs_});
  return tbmsg(args);
}

// Conferences count from 1 and have 256 bytes each in MCONF.DAT, with the highest message number
// at byte 102: for conference 2 that is byte 358.
void Base::set_highest(std::uint16_t conference, std::int32_t highest) {
  patch32(mwork("MCONF.DAT"), (conference - 1u) * 256 + 102, static_cast<std::uint32_t>(highest));
}

std::int32_t Base::highest(std::uint16_t conference) const {
  return static_cast<std::int32_t>(load32_at(mwork("MCONF.DAT"), (conference - 1u) * 256 + 102));
}

// Overwrites in place and keeps the file's length; a patch that would reach past the end throws
// instead of growing the file.
void patch(const std::string& path, std::size_t at, const Bytes& bytes) {
  Bytes b = testsupport::read_file(path);
  if (at + bytes.size() > b.size()) throw std::runtime_error("patch beyond the end of " + path);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  testsupport::write_file(path, b);
}

void patch32(const std::string& path, std::size_t at, std::uint32_t value) {
  Bytes v(4);
  bbsdata::le::store32(v.data(), value);
  patch(path, at, v);
}

// The length should not exceed the file's own, as resize would then add zeros.
void cut_to(const std::string& path, std::size_t length) {
  Bytes b = testsupport::read_file(path);
  b.resize(length);
  testsupport::write_file(path, b);
}

// Throws when fewer than four bytes remain at `at`, so a wrong offset shows as an error and not as
// a stray value.
std::uint32_t load32_at(const std::string& path, std::size_t at) {
  Bytes b = testsupport::read_file(path);
  if (at + 4 > b.size()) throw std::runtime_error("read beyond the end of " + path);
  return bbsdata::le::load32(&b[at]);
}

std::uint16_t load16_at(const std::string& path, std::size_t at) {
  Bytes b = testsupport::read_file(path);
  if (at + 2 > b.size()) throw std::runtime_error("read beyond the end of " + path);
  return bbsdata::le::load16(&b[at]);
}

// The name line is 11 bytes and the thirty others 41 each, 1241 in all; the tests expect this to
// be stored in 194.
std::string long_text() {
  std::string t = "mary jones\n";
  for (int i = 0; i < 30; ++i)
    t += "The dragon sleeps under the hill. Line " + std::to_string(i % 3) + "\n";
  return t;
}

}  // namespace tbmsgtest
