// Importers running at the same time, as real processes: eight from eight
// home directories into one conference, and two in one home directory.
// Nothing may be lost, posted twice, or numbered twice.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "tests/support/bbs_image.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif

namespace {

using namespace std::string_literals;
using bbsdata::le::load16;
using bbsdata::le::load32;
using sample::Bytes;
using testsupport::write_file;

// Picked by i % 3. The first two spell John Smith and Mary-ann Jones in another case, so the
// personal counts checked further down need a match that ignores case; the third is not among the
// users listed there.
const char* const recipients[] = {"John smith", "mary-ann JONES", "Nobody Known"};

// The text of message i of home h; every one differs, some compress well.
std::string body_of(int h, int i) {
  std::string text = std::string(recipients[i % 3]) + "\nhome " + std::to_string(h) +
                     " message " + std::to_string(i) + "\n";
  // Messages 4, 8, 12 and so on gain 30 equal lines of 30 bytes, 900 in all. As 4 and 3 share no
  // factor, each recipient gets both long and short texts.
  if (i % 4 == 0)
    for (int k = 0; k < 30; ++k) text += "the same line again and again\n";
  return text;
}

// The body as stored: each line followed by a NUL.
std::string stored(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? '\0' : c;
  return out;
}

struct Child {
  pid_t pid;
  std::string out_file;
};

// Returns once the process is forked, so a caller can have several running before it waits for the
// first. The output file lies beside the home directory, not in it, and the tags must differ or
// two runs would write to one file.
Child start_kolva(const std::string& dir, const std::string& drive_c, const std::string& tag) {
  Child c{0, dir + "/../out-" + tag};
  c.pid = ::fork();
  // The child must not return into the test, so a failed step leaves with its own status: 120 for
  // the directory, 121 for the output file, 122 for the program start. _exit also keeps the child
  // from flushing stdio buffers copied from the parent.
  if (c.pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    std::FILE* out = std::freopen(c.out_file.c_str(), "w", stdout);
    if (out == nullptr) ::_exit(121);
    ::setenv("DOS_DRIVE_C", drive_c.c_str(), 1);
    ::unsetenv("COMSPEC");
    ::execl(KOLVA_PROGRAM, KOLVA_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(122);
  }
  return c;
}

// Blocks until this child ends. The -1 for a process ended by a signal cannot be mistaken for an
// exit status, which lies in 0 to 255.
int wait_for(const Child& c) {
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The plain text of the entry at `offset` of a TXT image.
std::string entry_text(const Bytes& txt, std::uint32_t offset) {
  // An entry is a 16-bit byte count, a 16-bit compression flag, then that many bytes as stored.
  // The bracketed results equal no expected text, so an unusable entry makes the comparison of
  // texts fail.
  if (offset + 4 > txt.size()) return "(outside)";
  std::uint16_t length = load16(&txt[offset]);
  std::uint16_t compressed = load16(&txt[offset + 2]);
  if (offset + 4 + length > txt.size()) return "(cut)";
  const std::uint8_t* bytes = &txt[offset + 4];
  // The explicit length matters: the text holds a NUL after each line, and a C string would end at
  // the first.
  if (compressed == 0) return std::string(reinterpret_cast<const char*>(bytes), length);
  std::vector<std::uint8_t> plain(codec::expand_destination_size);
  std::vector<std::uint8_t> work(codec::expand_work_size);
  codec::Result r =
      codec::expand(bytes, length, plain.data(), plain.size(), work.data(), work.size());
  if (r.status != codec::Status::ok) return "(limit)";
  // For a compressed entry `length` counts the packed bytes; the plain size is known only from
  // r.length.
  return std::string(reinterpret_cast<const char*>(plain.data()), r.length);
}

class Concurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    runtest::write_tree(tree.path(), bbs);
    before = runtest::images_of(tree.path());
  }
  std::string mwork(const char* name) const { return tree.at("TRIBBS/MWORK/") + name; }
  // A home directory like KOLVA's, with its own kolva.cfg and door.
  std::string make_home(const std::string& name) {
    // The name serves both as a host path and, behind C:\, as a DOS path. The two agree because
    // the tests start kolva with C: mapped onto the tree.
    std::string home = tree.at(name);
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tree.at("DOOR-" + name));
    for (const char* f : {"SYSDAT2.DAT", "NODE.DAT"})
      std::filesystem::copy_file(tree.at("KOLVA/") + f, home + "/" + f);
    // The same sender and conference in each home make the runs meet on one user record and one
    // set of message files.
    write_file(home + "/kolva.cfg", "bob SMITH C:\\" + name + " C:\\DOOR-" + name + " 1\r\n");
    return home;
  }
  // Every posted text of conference 1 past the first `old` records, in
  // record order, after checking numbers and index records.
  std::vector<std::string> posted_texts(std::size_t old) {
    Bytes ptr = sample::read_bytes(mwork("M0001.PTR"));
    Bytes idx = sample::read_bytes(mwork("M0001.IDX"));
    Bytes txt = sample::read_bytes(mwork("M0001.TXT"));
    EXPECT_EQ(ptr.size() % 239, 0u);
    EXPECT_EQ(idx.size() / 16, ptr.size() / 239) << "one index record per header";
    std::vector<std::string> texts;
    for (std::size_t r = old; r < ptr.size() / 239; ++r) {
      const std::uint8_t* p = &ptr[r * 239];
      std::int32_t number = static_cast<std::int32_t>(load32(p + bbsdata::PtrRecord::message_number));
      // Numbers go on from 41 in record order without a gap: with old = 3, record index 3 must
      // hold 42 and, after 400 posts, index 402 must hold 441.
      EXPECT_EQ(number, static_cast<std::int32_t>(41 + 1 + (r - old))) << "record " << r + 1;
      // An index that is too short has already failed the count check above; this keeps the loop
      // from reading past its end.
      if (r * 16 + 16 <= idx.size()) {
        const std::uint8_t* x = &idx[r * 16];
        EXPECT_EQ(static_cast<std::int32_t>(load32(x + 8)), number);
        // The index holds the CRC-32 of the recipient as the header spells it, so the name is read
        // back from the PTR record, not from the message text.
        std::string to = bbsdata::get_text(p + bbsdata::PtrRecord::to_name, 31);
        EXPECT_EQ(load32(x + 4), sample::crc32(to)) << "record " << r + 1;
      }
      texts.push_back(entry_text(txt, load32(p + bbsdata::PtrRecord::text_offset)));
    }
    return texts;
  }
  std::uint32_t field32(const char* file, std::size_t at) {
    // The temporary image lives until the end of the full expression, long enough for load32 to
    // read from it.
    return load32(&sample::read_bytes(mwork(file))[at]);
  }

  testsupport::TempTree tree;
  sample::Bbs bbs = sample::standard_bbs();
  runtest::Images before;
};

TEST_F(Concurrent, EightImportersIntoOneConferenceLoseNothing) {
  constexpr int homes = 8;
  constexpr int per_home = 50;
  std::vector<std::string> dirs;
  std::multiset<std::string> expected;
  int to_john = 0, to_mary = 0;
  for (int h = 1; h <= homes; ++h) {
    dirs.push_back(make_home("HOME" + std::to_string(h)));
    for (int i = 1; i <= per_home; ++i) {
      write_file(dirs.back() + "/sdmsg." + std::to_string(i), body_of(h, i));
      expected.insert(stored(body_of(h, i)));
      // Each home has 16 messages for John and 17 for Mary-ann, which makes 128 and 136 over the
      // eight homes.
      to_john += i % 3 == 0;
      to_mary += i % 3 == 1;
    }
  }
  // All eight are started before the first wait; waiting inside this loop would run them one after
  // another and test nothing about concurrency.
  std::vector<Child> children;
  for (const std::string& d : dirs)
    children.push_back(start_kolva(d, tree.path(), std::filesystem::path(d).filename()));
  for (const Child& c : children) EXPECT_EQ(wait_for(c), 0) << testsupport::read_text(c.out_file);

  std::vector<std::string> texts = posted_texts(3);
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(homes * per_home));
  EXPECT_TRUE(std::multiset<std::string>(texts.begin(), texts.end()) == expected)
      << "every text exactly once";
  for (const std::string& d : dirs)
    for (const auto& e : std::filesystem::directory_iterator(d))
      EXPECT_EQ(e.path().filename().string().rfind("sdmsg", 0), std::string::npos) << e.path();

  const int n = homes * per_home;
  Bytes sysdat1 = sample::read_bytes(tree.at("TRIBBS/SYSDAT1.DAT"));
  // The count has 16 bits and starts two short of wrapping: 65534 + 400 leaves 398.
  EXPECT_EQ(load16(&sysdat1[bbsdata::SysDat1Record::system_message_count]), (65534 + n) % 65536);
  // Users: Bob Smith 1, John Smith 2, Mary-ann Jones 3; a SUP record is
  // 2 conferences x 10 + 3 file areas x 2 = 26 bytes.
  EXPECT_EQ(field32("USERS.DAT", 0 * 256 + bbsdata::UserRecord::messages_posted), 100u + n);
  Bytes sup = sample::read_bytes(mwork("USERS.SUP"));
  // This count wraps as well: 65535 + 128 leaves 127, while Mary-ann's goes plainly from 1 to 137.
  EXPECT_EQ(load16(&sup[1 * 26 + 8]), (65535 + to_john) % 65536);
  EXPECT_EQ(load16(&sup[2 * 26 + 8]), 1 + to_mary);
  EXPECT_EQ(load16(&sup[0 * 26 + 8]), 5) << "the sender got no personal count";
}

TEST_F(Concurrent, TwoImportersInOneHomePostEachFileOnce) {
  constexpr int files = 50;
  std::multiset<std::string> expected;
  for (int i = 1; i <= files; ++i) {
    write_file(tree.at("DOOR/sdmsg." + std::to_string(i)), body_of(0, i));
    expected.insert(stored(body_of(0, i)));
  }
  write_file(tree.at("KOLVA/kolva.cfg"), "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n"s);
  std::string home = tree.at("KOLVA");
  Child a = start_kolva(home, tree.path(), "a");
  Child b = start_kolva(home, tree.path(), "b");
  // Which run wins is left to timing. One may be turned away with status 1 and exactly this
  // message, or both may end with 0 if they do not overlap; the checks after the loop hold either
  // way.
  for (const Child& c : {a, b}) {
    int status = wait_for(c);
    std::string out = testsupport::read_text(c.out_file);
    if (status == 1)
      EXPECT_EQ(out, "Another import is running in this directory");
    else
      EXPECT_EQ(status, 0) << out;
  }

  std::vector<std::string> texts = posted_texts(3);
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(files));
  EXPECT_TRUE(std::multiset<std::string>(texts.begin(), texts.end()) == expected)
      << "every file posted exactly once";
  // Files pass from the door into the home directory before they are posted, so a leftover in
  // either place is a message that was not finished.
  for (const char* dir : {"KOLVA", "DOOR"})
    for (const auto& e : std::filesystem::directory_iterator(tree.at(dir)))
      EXPECT_EQ(e.path().filename().string().rfind("sdmsg", 0), std::string::npos) << e.path();
}

}  // namespace
