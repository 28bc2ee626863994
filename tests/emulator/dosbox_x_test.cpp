// kolva beside a DOS node in DOSBox-X (SHARE on): the node is a DOS program
// of ours (node.asm) that locks, reads, changes, writes and commits BBS
// records, or holds a lock or an open, while the real kolva posts. Skipped,
// saying so, where the emulator or nasm is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/le.h"
#include "tests/reliability/reliability.h"
#include "tests/support/e2e_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM, KOLVA_HARNESS, DOSBOX_X and NODE_SOURCE must be given"
#endif

namespace {

using testsupport::Bytes;
using testsupport::file_exists;
using testsupport::read_file;

constexpr unsigned long long marker = 1ull << 32;  // DOSBox-X's sharing mark

// A counter of the BBS as the node and kolva both change it.
struct Counter {
  const char* name;
  const char* dos_path;  // as the node opens it, drive C: on the tree
  const char* file;      // under the tree
  std::uint32_t record, length, field, width;
};
const Counter sysdat1{"system message count", "C:\\TRIBBS\\SYSDAT1.DAT", "TRIBBS/SYSDAT1.DAT", 0, 256, 99, 2};
const Counter mconf{"conference 1's highest number", "C:\\TRIBBS\\MWORK\\MCONF.DAT",
                    "TRIBBS/MWORK/MCONF.DAT", 0, 256, 102, 4};
const Counter users{"the sender's messages posted", "C:\\TRIBBS\\MWORK\\USERS.DAT",
                    "TRIBBS/MWORK/USERS.DAT", 0, 256, 181, 4};
// USERS.SUP's records are 26 bytes (2 conferences, 3 file areas); the
// recipient is user 2, conference 1's count at 8 in the record.
const Counter sup{"the recipient's personal count", "C:\\TRIBBS\\MWORK\\USERS.SUP",
                  "TRIBBS/MWORK/USERS.SUP", 26, 26, 34, 2};

std::string missing_tool() {
  if (!file_exists(DOSBOX_X)) return std::string("no DOSBox-X at ") + DOSBOX_X;
  if (std::system("command -v nasm >/dev/null 2>&1") != 0) return "no nasm (tools/install-deps.sh installs it)";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return "no strace";
  return "";
}

class Emulator : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = missing_tool();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// One case's tree (the sample BBS, kolva's home and the door as drive C:),
// the node in DOSBox-X and kolva beside it.
struct Scene {
  Scene() : drive(tree.at("c")) { testsupport::lay_out(drive); }
  ~Scene() {
    if (kolva.joinable()) kolva.join();
  }

  std::string at(const std::string& rel) const { return drive + "/" + rel; }

  std::uint32_t value(const Counter& c) const {
    Bytes b = read_file(at(c.file));
    return c.width == 2 ? bbsdata::le::load16(&b[c.field]) : bbsdata::le::load32(&b[c.field]);
  }

  // The door's messages, all to a known user from the sysop.
  void door_messages(int n) {
    for (int i = 1; i <= n; ++i)
      testsupport::write_file(at("DOOR/sdmsg." + std::to_string(i)),
                              "John smith\r\nmessage " + std::to_string(i) + "\r\n");
  }

  // NODE.COM for the case, assembled from our source.
  bool assemble(int mode, const Counter& c, const std::string& extra = "") {
    std::ostringstream cmd;
    cmd << "nasm -f bin -DMODE=" << mode << " -DFILE=\"'" << c.dos_path << "'\" -DREC=" << c.record
        << " -DRLEN=" << c.length << " -DFIELD=" << c.field << " -DWIDTH=" << c.width << " " << extra
        << " -o " << at("NODE.COM") << " " << NODE_SOURCE;
    return std::system(cmd.str().c_str()) == 0;
  }

  // DOSBox-X running NODE.COM on the tree as drive C:, then leaving.
  std::unique_ptr<testsupport::Process> start_node() {
    std::ofstream conf(tree.at("dosbox.conf"));
    conf << "[sdl]\noutput=surface\nshowmenu=false\n[dosbox]\nworking directory option=noprompt\n"
            "quit warning=false\nstartbanner=false\n[mixer]\nnosound=true\n[speaker]\n"
            "pcspeaker=false\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[cpu]\ncycles=max\n"
            "[dos]\nshare=true\nfile access tries=0\n[autoexec]\nmount c \""
         << drive << "\"\nc:\nNODE.COM\nexit\n";
    conf.close();
    testsupport::Launch l;
    l.program = DOSBOX_X;
    l.args = {"-conf", tree.at("dosbox.conf")};
    l.dir = tree.path();
    l.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    return std::make_unique<testsupport::Process>(l, tree.at("dosbox.log"));
  }

  // Waits for the node's report file; false when the node ended without it.
  bool wait_for(const std::string& rel, testsupport::Process& node) {
    for (int i = 0; i < 120000 / 5; ++i) {
      if (file_exists(at(rel))) return true;
      if (node.wait(5) >= 0 && !file_exists(at(rel))) return false;
    }
    return false;
  }

  bool node_ends(testsupport::Process& node) { return node.wait(120000) == 0; }

  // kolva (or its harness with `harness_args`) posting in its own thread,
  // under strace: `strace_args` fault or log the file.
  void start_kolva(const std::vector<std::string>& strace_args,
                   const std::vector<std::string>& harness_args = {}) {
    // LeakSanitizer cannot run under a tracer: a sanitizer build's kolva
    // checks everything else there.
    std::vector<std::string> argv{"/usr/bin/strace", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), strace_args.begin(), strace_args.end());
    argv.push_back(harness_args.empty() ? KOLVA_PROGRAM : KOLVA_HARNESS);
    argv.insert(argv.end(), harness_args.begin(), harness_args.end());
    kolva = std::thread([this, argv] { outcome = testsupport::run_in_tree(drive, argv, 300); });
  }
  testsupport::Outcome kolva_ends() {
    if (kolva.joinable()) kolva.join();
    return outcome;
  }

  // True once a lock of another open (ours: kolva's) lies on the range.
  bool locked_by_kolva(const Counter& c, unsigned long long offset, unsigned long long length) {
    int fd = ::open(at(c.file).c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    bool seen = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid == -1;
    if (fd >= 0) ::close(fd);
    return seen;
  }
  bool wait_until(const std::function<bool()>& ready) {
    for (int i = 0; i < 120000 / 5; ++i) {
      if (ready()) return true;
      if (kolva_done()) return ready();
      testsupport::sleep_ms(5);
    }
    return false;
  }
  bool kolva_done() { return outcome.status != -1 || outcome.timed_out; }

  void go() { testsupport::write_file(at("GO.OUT"), std::string()); }

  std::uint32_t word_of(const std::string& rel) {
    Bytes b = read_file(at(rel));
    return b.size() >= 4 ? bbsdata::le::load32(b.data()) : b.size() >= 2 ? bbsdata::le::load16(b.data()) : 0xFFFFFFFFu;
  }

  // Every message file of the door was posted: none left there or at home,
  // the base sound.
  void expect_all_posted(int n) {
    EXPECT_TRUE(testsupport::message_names_in(at("DOOR")).empty());
    EXPECT_TRUE(testsupport::message_names_in(at("KOLVA")).empty());
    EXPECT_EQ(testsupport::read_base(drive, 3).posted.size(), static_cast<std::size_t>(n));
  }

  testsupport::TempTree tree;
  std::string drive;
  std::thread kolva;
  testsupport::Outcome outcome;
};

std::vector<std::string> slow_writes_to(const std::string& path) {
  return {"-o", "/dev/null", "-P", path, "-e", "inject=write:delay_enter=3000"};
}

// The node adds to a counter as fast as it can while kolva posts with every
// write to that file slowed, as on a busy disk. With each counter read,
// raised and written under one lock, the sum is exact; with the old split
// (the harness lets each lock go after the read) the node's additions are
// overwritten, so the sum falls short.
TEST_F(Emulator, ANodesAdditionsToEachCounterSurviveKolvasPosting) {
  constexpr int messages = 12;
  struct Case {
    const Counter* counter;
    bool split;
  };
  const Case cases[] = {{&sysdat1, false}, {&mconf, false}, {&users, false}, {&sup, false},
                        {&sysdat1, true},  {&mconf, true},  {&users, true},  {&sup, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.counter->name) + (c.split ? ", locks split" : ""));
    Scene s;
    s.door_messages(messages);
    const std::uint64_t start = s.value(*c.counter);
    ASSERT_TRUE(s.assemble(1, *c.counter));
    auto node = s.start_node();
    ASSERT_TRUE(s.wait_for("READY.OUT", *node));
    s.start_kolva(slow_writes_to(s.at(c.counter->file)),
                  c.split ? std::vector<std::string>{"--split-locks", "3"} : std::vector<std::string>{});
    testsupport::Outcome o = s.kolva_ends();
    testsupport::write_file(s.at("STOP.OUT"), std::string());
    ASSERT_TRUE(s.node_ends(*node));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    s.expect_all_posted(messages);
    const std::uint64_t added = s.word_of("COUNT.OUT");
    EXPECT_GT(added, 100u) << "the node ran beside the whole posting";
    const std::uint64_t wrap = c.counter->width == 2 ? 0x10000u : 0x100000000u;
    const std::uint64_t want = (start + added + messages) % wrap;
    const std::uint64_t got = s.value(*c.counter);
    const std::uint64_t lost = (want + wrap - got) % wrap;
    RecordProperty(std::string(c.counter->file) + (c.split ? " split" : "") + " lost",
                   std::to_string(lost) + " of " + std::to_string(added));
    std::fprintf(stderr, "%s%s: node added %llu, lost %llu\n", c.counter->name, c.split ? " (locks split)" : "",
                static_cast<unsigned long long>(added), static_cast<unsigned long long>(lost));
    if (c.split)
      EXPECT_GT(lost, 0u) << "the old way must lose the node's updates, or the case shows nothing";
    else
      EXPECT_EQ(lost, 0u);
  }
}

// A lock of this process on a range of a file, until the object goes.
struct HostLock {
  HostLock(const std::string& path, off_t offset, off_t length) : fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }
  ~HostLock() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
  bool held = false;
};

std::uint32_t number_at(const Bytes& file, std::size_t offset) { return bbsdata::le::load32(&file[offset]); }

// The node takes message numbers as a posting does (lock the conference's
// record, raise the highest number, write, commit, unlock), noting each,
// while kolva posts with MCONF.DAT's writes slowed: no number is taken
// twice, together they are every number from the old highest on, kolva's
// headers and index records carry exactly the numbers it took.
TEST_F(Emulator, ANodeTakingMessageNumbersNeverTakesOneOfKolvas) {
  constexpr int messages = 12;
  Scene s;
  s.door_messages(messages);
  const std::uint32_t start = s.value(mconf);
  ASSERT_TRUE(s.assemble(1, mconf, "-DNUMS=1"));
  auto node = s.start_node();
  ASSERT_TRUE(s.wait_for("READY.OUT", *node));
  s.start_kolva(slow_writes_to(s.at(mconf.file)));
  testsupport::Outcome o = s.kolva_ends();
  testsupport::write_file(s.at("STOP.OUT"), std::string());
  ASSERT_TRUE(s.node_ends(*node));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  s.expect_all_posted(messages);

  std::multiset<std::uint32_t> taken;
  Bytes nums = read_file(s.at("NUMS.OUT"));
  for (std::size_t i = 0; i + 4 <= nums.size(); i += 4) taken.insert(number_at(nums, i));
  const std::size_t by_node = taken.size();
  EXPECT_GT(by_node, 10u) << "the node took numbers beside the posting";
  Bytes ptr = read_file(s.at("TRIBBS/MWORK/M0001.PTR"));
  Bytes idx = read_file(s.at("TRIBBS/MWORK/M0001.IDX"));
  ASSERT_EQ(ptr.size(), (3u + messages) * 239u);
  ASSERT_EQ(idx.size(), (3u + messages) * 16u);
  for (std::size_t r = 3; r < 3u + messages; ++r) {
    std::uint32_t number = number_at(ptr, r * 239 + 150);
    EXPECT_EQ(number_at(idx, r * 16 + 8), number) << "record " << r + 1;
    taken.insert(number);
  }
  const std::uint32_t highest = s.value(mconf);
  EXPECT_EQ(highest, start + by_node + messages) << "no raise was lost";
  std::uint32_t want = start + 1;
  for (std::uint32_t n : taken) EXPECT_EQ(n, want++) << "each number once, none missing";
  std::fprintf(stderr, "message numbers: node took %zu, kolva %d, none twice\n", by_node, messages);
  testsupport::Check check = testsupport::tbmsg_check(s.drive);
  EXPECT_EQ(check.status, 0) << check.json;
}

// A DOS node holds the lock on SYSDAT1.DAT's record: kolva, at its last
// counter, waits (its lock is refused, as strace shows) and writes nothing
// inside the range until the node lets go; then it finishes.
TEST_F(Emulator, KolvaWaitsForADosLockAndWritesNothingInsideIt) {
  Scene s;
  s.door_messages(1);
  const std::uint32_t start = s.value(sysdat1);
  ASSERT_TRUE(s.assemble(2, sysdat1));
  auto node = s.start_node();
  ASSERT_TRUE(s.wait_for("HELD.OUT", *node));
  const std::string trace = s.tree.at("strace.log");
  s.start_kolva({"-o", trace, "-P", s.at(sysdat1.file)});
  EXPECT_TRUE(s.wait_until([&] {
    std::string t = file_exists(trace) ? testsupport::read_text(trace) : std::string();
    return t.find("F_OFD_SETLK") != std::string::npos && t.find("EAGAIN") != std::string::npos;
  })) << "kolva never met the node's lock";
  EXPECT_EQ(s.value(sysdat1), start);
  s.go();
  ASSERT_TRUE(s.node_ends(*node));
  EXPECT_EQ(s.word_of("VALUE.OUT"), start) << "kolva wrote inside the node's lock";
  testsupport::Outcome o = s.kolva_ends();
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(s.value(sysdat1), (start + 1) & 0xFFFF);
  s.expect_all_posted(1);
}

// A DOS node holds MCONF.DAT open with a sharing mode that keeps writers
// out: kolva's open for writing is refused and tried again (strace shows
// the node's mark met twice) until the node closes, and nothing is written
// meanwhile.
TEST_F(Emulator, KolvaWaitsWhileADosProgramHoldsTheFileDenyingWrites) {
  struct Case {
    const char* name;
    const char* share;  // INT 21h 3Dh's AL
  };
  const Case cases[] = {{"read-write, deny write", "22h"},
                        {"read-write, deny all", "12h"},
                        {"read only, deny write", "20h"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.door_messages(1);
    const std::uint32_t start = s.value(mconf);
    ASSERT_TRUE(s.assemble(3, mconf, std::string("-DSHARE=") + c.share));
    auto node = s.start_node();
    ASSERT_TRUE(s.wait_for("HELD.OUT", *node)) << "the node's own open failed";
    const std::string trace = s.tree.at("strace.log");
    s.start_kolva({"-o", trace, "-P", s.at(mconf.file), "-e", "trace=fcntl"});
    // Each refused open found the node's mark, a lock of a process (ours
    // show none): two of them, a second's pause apart, and kolva waits.
    EXPECT_TRUE(s.wait_until([&] {
      std::string t = file_exists(trace) ? testsupport::read_text(trace) : std::string();
      const std::regex dos_mark("l_start=4294967296, l_len=1, l_pid=[1-9]");
      return std::distance(std::sregex_iterator(t.begin(), t.end(), dos_mark), std::sregex_iterator()) >= 2;
    })) << "kolva never met the node's mark twice";
    EXPECT_FALSE(s.kolva_done());
    s.go();
    ASSERT_TRUE(s.node_ends(*node));
    EXPECT_EQ(s.word_of("VALUE.OUT"), start) << "kolva wrote while the node denied writing";
    testsupport::Outcome o = s.kolva_ends();
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(s.value(mconf), start + 1);
    s.expect_all_posted(1);
  }
}

// What a DOS node's lock and opens meet while kolva holds a record's lock
// (its write of SYSDAT1.DAT slowed, 4 s at first) or MCONF.DAT open for writing
// (kept waiting on a USERS.DAT record this test holds): the lock is refused
// with error 21h; a deny-write open, and any open for writing, with error
// 5, since DOSBox-X's one mark cannot tell a writer from a deny-write
// holder; a read-only deny-write open is granted, as DOSBox-X asks no more.
// A granted lock counts only if kolva still held its lock once the node had
// tried; on a machine slow enough that the node tried after kolva let go,
// the case is run again with kolva's write slowed longer.
TEST_F(Emulator, WhatADosNodeMeetsWhileKolvaHoldsARecordOrAWriteOpen) {
  struct Case {
    const char* name;
    int mode;             // 4 try a lock, 5 try an open
    const char* share;    // for an open
    std::uint32_t result; // 0 granted, else the DOS error
  };
  const Case cases[] = {{"a record lock", 4, "42h", 0x21},
                        {"read-write, deny write", 5, "22h", 5},
                        {"read-write, deny none", 5, "42h", 5},
                        {"read only, deny write", 5, "20h", 0},
                        {"read only, deny none", 5, "40h", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (long slow_us = 4000000;; slow_us *= 3) {
      Scene s;
      s.door_messages(1);
      const Counter& target = c.mode == 4 ? sysdat1 : mconf;
      ASSERT_TRUE(s.assemble(c.mode, target, std::string("-DSHARE=") + c.share));
      auto node = s.start_node();
      ASSERT_TRUE(s.wait_for("READY.OUT", *node));
      std::unique_ptr<HostLock> sender;
      if (c.mode == 4) {
        s.start_kolva({"-o", "/dev/null", "-P", s.at(sysdat1.file), "-e",
                       "inject=write:delay_enter=" + std::to_string(slow_us)});
        EXPECT_TRUE(s.wait_until([&] { return s.locked_by_kolva(sysdat1, 0, 256); }));
      } else {
        sender = std::make_unique<HostLock>(s.at(users.file), 0, 256);
        ASSERT_TRUE(sender->held);
        s.start_kolva({"-o", "/dev/null"});
        EXPECT_TRUE(s.wait_until([&] { return s.locked_by_kolva(mconf, marker, 1); }));
      }
      s.go();
      ASSERT_TRUE(s.node_ends(*node));
      const std::uint32_t result = s.word_of("RESULT.OUT");
      const bool let_go_too_soon = c.mode == 4 && result == 0 && !s.locked_by_kolva(sysdat1, 0, 256);
      sender.reset();
      testsupport::Outcome o = s.kolva_ends();
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      s.expect_all_posted(1);
      if (let_go_too_soon && slow_us < 100000000) {
        std::fprintf(stderr, "%s: kolva let go before the node tried; again, slower\n", c.name);
        continue;
      }
      EXPECT_EQ(result, c.result);
      std::fprintf(stderr, "%s beside kolva: %s\n", c.name,
                   result == 0 ? "granted" : ("error " + std::to_string(result)).c_str());
      break;
    }
  }
}

}  // namespace
