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
  Scene() : drive(tree.at("c")) { reliability::lay_out(drive); }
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
  std::unique_ptr<runtest::Process> start_node() {
    std::ofstream conf(tree.at("dosbox.conf"));
    conf << "[sdl]\noutput=surface\nshowmenu=false\n[dosbox]\nworking directory option=noprompt\n"
            "quit warning=false\nstartbanner=false\n[mixer]\nnosound=true\n[speaker]\n"
            "pcspeaker=false\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[cpu]\ncycles=max\n"
            "[dos]\nshare=true\nfile access tries=0\n[autoexec]\nmount c \""
         << drive << "\"\nc:\nNODE.COM\nexit\n";
    conf.close();
    runtest::Launch l;
    l.program = DOSBOX_X;
    l.args = {"-conf", tree.at("dosbox.conf")};
    l.dir = tree.path();
    l.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    return std::make_unique<runtest::Process>(l, tree.at("dosbox.log"));
  }

  // Waits for the node's report file; false when the node ended without it.
  bool wait_for(const std::string& rel, runtest::Process& node) {
    for (int i = 0; i < 120000 / 5; ++i) {
      if (file_exists(at(rel))) return true;
      if (node.wait(5) >= 0 && !file_exists(at(rel))) return false;
    }
    return false;
  }

  bool node_ends(runtest::Process& node) { return node.wait(120000) == 0; }

  // kolva (or its harness with `harness_args`) posting in its own thread,
  // under strace: `strace_args` fault or log the file.
  void start_kolva(const std::vector<std::string>& strace_args,
                   const std::vector<std::string>& harness_args = {}) {
    std::vector<std::string> argv{"/usr/bin/strace", "-f"};
    argv.insert(argv.end(), strace_args.begin(), strace_args.end());
    argv.push_back(harness_args.empty() ? KOLVA_PROGRAM : KOLVA_HARNESS);
    argv.insert(argv.end(), harness_args.begin(), harness_args.end());
    kolva = std::thread([this, argv] { outcome = reliability::run_in_tree(drive, argv, 300); });
  }
  reliability::Outcome kolva_ends() {
    if (kolva.joinable()) kolva.join();
    return outcome;
  }

  // True once a lock of another open (ours: kolva's) lies on the range.
  bool locked_by_kolva(const Counter& c, unsigned long long offset, unsigned long long length) {
    int fd = ::open(at(c.file).c_str(), O_RDWR);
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
      runtest::sleep_ms(5);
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
    EXPECT_TRUE(runtest::message_names_in(at("DOOR")).empty());
    EXPECT_TRUE(runtest::message_names_in(at("KOLVA")).empty());
    EXPECT_EQ(runtest::read_base(drive, 3).posted.size(), static_cast<std::size_t>(n));
  }

  testsupport::TempTree tree;
  std::string drive;
  std::thread kolva;
  reliability::Outcome outcome;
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
    reliability::Outcome o = s.kolva_ends();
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

}  // namespace
