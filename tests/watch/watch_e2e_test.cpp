// kolva unattended, end to end: the real kolva as a process of its own in a
// real tree, as a sysop's service manager, cron or a second terminal would
// run it. Files dropped while a watcher runs, a file still being written, a
// door that must not be touched, stop requests and kills in the middle of a
// batch, a plain run and a second watcher beside the first, a BBS gone for a
// while, the command line and the quiet run's lines; two home directories
// sharing one door.
//
// After each case: no message file disappears unless its message is posted
// or it waits in the home directory; nothing is posted twice while its file
// remains, nothing empty or partial is posted; the base has no fault.
//
// Settle and interval are fractions of a second so that the cases run fast;
// the bounds on time are loose, as they are about what the watcher waits
// for, not about its speed (bench/ and tools/ measure that).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "run/locks.h"
#include "run/watch.h"
#include "tests/support/fake_platform.h"
#include "tests/support/watch_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::lines_of;
using testsupport::log_line;
using testsupport::message_names_in;
using testsupport::now_ms;
using testsupport::sleep_ms;
using testsupport::file_exists;
using testsupport::write_file;
using testsupport::message_text;
using testsupport::Tree;

// The local time as log lines give it, for bounds on their times.
std::string wall_clock() {
  std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  return text;
}

// How long a test waits for what an idle machine does in a few seconds:
// far more than a loaded two-core machine under the sanitizers needs.
constexpr unsigned patience_ms = 300000;

// Waits until `done` holds, looking every 10 ms, at most `ms`.
bool wait_until(const std::function<bool()>& done, unsigned ms) {
  std::int64_t end = now_ms() + ms;
  while (!done()) {
    if (now_ms() >= end) return false;
    sleep_ms(10);
  }
  return true;
}

// The posted lines of a log.
std::vector<std::string> posted_lines(const std::string& out) {
  std::vector<std::string> posted;
  for (const std::string& l : lines_of(out))
    if (l.find(" posted sdmsg.") != std::string::npos) posted.push_back(l);
  return posted;
}

// The lines of a watcher's log about imports: all but its start and stop lines.
std::vector<std::string> import_lines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& l : lines_of(out))
    if (l.find(" watching: home ") == std::string::npos && l.find(" stopped watching ") == std::string::npos)
      lines.push_back(l);
  return lines;
}

const char* const no_console =
    "under Wine a program started without a terminal has no console: Ctrl-Break cannot be "
    "sent to it (GenerateConsoleCtrlEvent fails)";

class Unattended : public ::testing::Test {
 protected:
#ifndef _WIN32
  // A watcher holds its lock in the home directory: by then it has taken
  // over the host's stop requests. Asked without taking the lock, which
  // would turn the watcher away.
  bool watching() const {
    int fd = ::open(tree.home("kolva.cfg").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = run::watch_lock_offset;
    fl.l_len = 1;
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
  }
#endif
  // kolva with these arguments in the home directory.
  testsupport::Launch start(const std::vector<std::string>& args) {
    testsupport::Launch l;
    l.program = KOLVA_PROGRAM;
    l.args = args;
    l.dir = tree.home();
    l.env = tree.environment();
    l.seconds = 300;
    return l;
  }
  // Runs it to its end, its output and errors in TAG.out and TAG.err.
  testsupport::Ran run(const testsupport::Launch& what, const std::string& tag) {
    return testsupport::launch(what, tree.at(tag + ".out"), tree.at(tag + ".err"));
  }
  testsupport::Ran kolva(const std::vector<std::string>& args, const std::string& tag = "run") {
    return run(start(args), tag);
  }
  // A watcher with these settle and interval times (seconds).
  std::unique_ptr<testsupport::Process> watcher(const std::string& settle, const std::string& interval,
                                              std::vector<std::string> more = {},
                                              const std::string& tag = "watch") {
    std::vector<std::string> args = {"--watch", "--settle", settle, "--interval", interval};
    args.insert(args.end(), more.begin(), more.end());
    auto p = std::make_unique<testsupport::Process>(start(args), tree.at(tag + ".out"), tree.at(tag + ".err"));
    EXPECT_TRUE(p->started());
    return p;
  }
  void drop(int n, const std::string& text) { write_file(tree.door("sdmsg." + std::to_string(n)), text); }
  std::size_t posted_count() { return testsupport::read_base(tree).posted.size(); }
  // Every message once: the base holds exactly these texts, in any order,
  // no fault, and no message file is left anywhere.
  void expect_posted_once(const std::vector<std::string>& texts) {
    testsupport::Base base = testsupport::read_base(tree);
    EXPECT_EQ(base.faults, std::vector<std::string>{});
    std::multiset<std::string> got;
    for (const testsupport::Posted& p : base.posted) got.insert(p.text);
    std::multiset<std::string> want;
    for (const std::string& t : texts) want.insert(testsupport::body_of(t));
    EXPECT_TRUE(got == want) << got.size() << " posted, " << want.size() << " expected";
    EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{});
    EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{});
    EXPECT_FALSE(file_exists(tree.home("kolva.bat")));
    check_with_tbmsg();
  }
  void check_with_tbmsg() {
#ifdef TBMSG_PROGRAM
    testsupport::Launch s = start({"check"});
    s.program = TBMSG_PROGRAM;
    testsupport::Ran r = run(s, "tbmsg");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
#endif
  }
  // Stops the watcher as systemd would and expects it to end with status 0.
  void stop(testsupport::Process& p) {
    p.request_stop();
    EXPECT_EQ(p.wait(patience_ms), 0) << p.err();
  }
  // Ends a watcher that has done its part: stopped where a stop request can
  // be sent, else ended as a crash would end it (it is idle by now).
  void end(testsupport::Process& p) {
    if (testsupport::on_windows)
      p.kill();
    else
      stop(p);
  }

  Tree tree;
};

TEST_F(Unattended, FilesDroppedWhileWatchingArePostedOnceEachWithALogLine) {
  const std::int64_t settle = 600, interval = 200;
  auto w = watcher("0.6", "0.2");
  std::string first = wall_clock();
  std::vector<std::string> texts;
  int n = 0;
  for (int burst = 0; burst < 3; ++burst) {
    std::size_t before = posted_count();
    for (int k = 1; k <= 4; ++k) {
      ++n;
      texts.push_back(message_text(n, 1 + n % 3));
      drop(k, texts.back());
      sleep_ms(20);
    }
    std::int64_t written = now_ms();
    ASSERT_TRUE(wait_until([&] { return posted_count() == before + 4; }, patience_ms)) << w->err();
    std::int64_t took = now_ms() - written;
    // Never before the files have rested; soon after, with room for a slow host.
    EXPECT_GE(took, settle - 50);
    EXPECT_LE(took, settle + interval + 30000);
    EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{});
  }
  // The log shows up only after the posting's summary is out.
  ASSERT_TRUE(wait_until([&] { return import_lines(w->out()).size() == 15; }, patience_ms)) << w->out();
  end(*w);
  std::string last = wall_clock();
  std::vector<std::string> lines = import_lines(w->out());
  ASSERT_EQ(lines.size(), 15u) << w->out();
  for (int burst = 0; burst < 3; ++burst) {
    for (int k = 0; k < 4; ++k) {
      const std::string& l = lines[burst * 5 + k];
      int number = 42 + burst * 4 + k;
      int player = burst * 4 + k + 1;
      EXPECT_TRUE(log_line(l, "posted sdmsg\\." + std::to_string(k + 1) + " to Player" +
                                  std::to_string(player) +
                                  " X \\(not in the user index\\) into conference 1 as number " +
                                  std::to_string(number) + ": \\d+ bytes, (plain|compressed)"))
          << l;
      EXPECT_GE(l.substr(0, 19), first);
      EXPECT_LE(l.substr(0, 19), last);
    }
    std::string summary = "posted 4 messages into conference 1, numbers " + std::to_string(42 + burst * 4) +
                          "-" + std::to_string(45 + burst * 4);
    EXPECT_TRUE(log_line(lines[burst * 5 + 4], summary)) << lines[burst * 5 + 4];
  }
  EXPECT_EQ(w->err(), "");
  expect_posted_once(texts);
}

TEST_F(Unattended, AFileStillBeingWrittenIsNotCollectedUntilItRests) {
  // A line every 200 ms, well inside the settle time even on a busy host.
  auto w = watcher("2", "0.1");
  std::string text = "PLAYER1 x\r\n";
  drop(1, text);
  for (int k = 1; k <= 15; ++k) {
    sleep_ms(200);
    // Still in the door, nothing of it posted.
    EXPECT_TRUE(file_exists(tree.door("sdmsg.1"))) << "collected while being written, at line " << k;
    EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{});
    EXPECT_EQ(posted_count(), 0u);
    std::string line = "turn " + std::to_string(k) + " of the game\r\n";
    testsupport::append_file(tree.door("sdmsg.1"), line);
    text += line;
  }
  std::int64_t written = now_ms();
  ASSERT_TRUE(wait_until([&] { return posted_count() == 1; }, patience_ms)) << w->err();
  EXPECT_GE(now_ms() - written, 2000 - 50);
  // Done with it once its file is deleted too: a slow host may still be
  // between the two when the base shows the message.
  ASSERT_TRUE(wait_until([&] { return message_names_in(tree.home()).empty(); }, patience_ms));
  end(*w);
  expect_posted_once({text});
}

TEST_F(Unattended, TheCollectionTakesOnlyTheSettledLookAndAFileBegunSinceWaits) {
  if (testsupport::on_windows) GTEST_SKIP() << "cmd.exe runs kolva.bat on Windows and copies every file it finds";
  std::vector<std::string> texts = {message_text(1)};
  drop(1, texts[0]);
  // Another import holds the run lock: the watcher's import, begun once
  // sdmsg.1 has settled, waits for it.
  auto other = std::make_unique<testsupport::HeldRange>(tree.home("kolva.cfg"), run::run_lock_offset);
  ASSERT_TRUE(other->locked);
  auto w = watcher("1", "0.1");
  sleep_ms(2500);
  // Meanwhile the door begins sdmsg.2 and goes on writing it, a line every
  // 100 ms, far inside the settle time: no look finds it at rest.
  std::string text = "PLAYER2 x\r\n";
  write_file(tree.door("sdmsg.2"), text);
  other.reset();
  for (int k = 1; k <= 30; ++k) {
    sleep_ms(100);
    EXPECT_TRUE(file_exists(tree.door("sdmsg.2"))) << "collected while being written, at line " << k;
    std::string line = "turn " + std::to_string(k) + " of the game\r\n";
    testsupport::append_file(tree.door("sdmsg.2"), line);
    text += line;
  }
  texts.push_back(text);
  ASSERT_TRUE(wait_until([&] { return posted_count() == 2; }, 30000)) << w->err();
  sleep_ms(300);
  end(*w);
  expect_posted_once(texts);
}

TEST_F(Unattended, WithoutTheCollectionTheDoorIsLeftAlone) {
  drop(1, message_text(1));
  drop(2, message_text(2));
  write_file(tree.door("other.txt"), "the door's own\r\n");
  fs::last_write_time(tree.door("sdmsg.1"), fs::last_write_time(tree.door("sdmsg.1")) - std::chrono::hours(2));
  auto door_now = [&] {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> d;
    for (const std::string& name : testsupport::names_in(tree.door()))
      d[name] = {testsupport::read_text(tree.door(name)), fs::last_write_time(tree.door(name))};
    return d;
  };
  auto door_before = door_now();
  std::vector<std::string> texts = {message_text(11), message_text(13)};
  write_file(tree.home("sdmsg.1"), texts[0]);
  write_file(tree.home("sdmsg.3"), texts[1]);

  // Once, quietly: both home files, whatever the gap, and nothing more.
  testsupport::Ran r = kolva({"--no-collect", "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(log_line(lines[0], "posted sdmsg\\.1 to Player11 X .* as number 42: .*")) << lines[0];
  EXPECT_TRUE(log_line(lines[1], "posted sdmsg\\.3 to Player13 X .* as number 43: .*")) << lines[1];
  EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{});
  EXPECT_FALSE(file_exists(tree.home("kolva.bat")));

  // As a plain run, with its screens but no collection.
  texts.push_back(message_text(12));
  write_file(tree.home("sdmsg.2"), texts.back());
  r = kolva({"--no-collect"});
  EXPECT_EQ(r.status, 0);
  // The built-in interpreter's cls; cmd.exe clears the console itself.
  if (!testsupport::on_windows) {
    EXPECT_EQ(r.out.find("\x1b[2J\x1b[H"), 0u) << "the screen is cleared first";
  }
  EXPECT_NE(r.out.find("Tilebury SD-Message Importer"), std::string::npos);
  EXPECT_NE(r.out.find("\n sdmsg.2 Send to: PLAYER12 x"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Kolva Compete!!"), std::string::npos);
  EXPECT_EQ(r.out.find("Working..."), std::string::npos) << "kolva.bat ran";

  // Watching: what comes into the home directory, never the door's files.
  auto w = watcher("0.3", "0.1", {"--no-collect"});
  texts.push_back(message_text(14));
  write_file(tree.home("sdmsg.1"), texts.back());
  ASSERT_TRUE(wait_until([&] { return posted_count() == 4; }, patience_ms)) << w->err();
  sleep_ms(800);
  end(*w);
  EXPECT_EQ(door_now(), door_before);
  EXPECT_EQ(posted_count(), 4u);
  fs::remove(tree.door("sdmsg.1"));
  fs::remove(tree.door("sdmsg.2"));
  expect_posted_once(texts);
}

// Six batches' worth in the door, posted by a watcher that is stopped once
// the first batch is shown; then a restart posts the rest. The stop comes
// while the next batches are read or posted: the batches after the first
// give it time however fast a batch goes (two batches of 100 were once
// posted before the stop could come).
TEST_F(Unattended, AStopInTheMiddleOfABatchFinishesTheMessageAndARestartPostsTheRest) {
  if (testsupport::on_windows) GTEST_SKIP() << no_console;
  std::vector<std::string> texts;
  const std::size_t files = 600;
  for (int n = 1; n <= static_cast<int>(files); ++n) {
    texts.push_back(message_text(n, 1 + n % 5));
    drop(n, texts.back());
  }
  auto w = watcher("0.2", "0.05");
  ASSERT_TRUE(wait_until([&] { return posted_lines(w->out()).size() >= 20; }, patience_ms)) << w->err();
  stop(*w);
  std::vector<std::string> logged = posted_lines(w->out());
  testsupport::Base base = testsupport::read_base(tree);
  EXPECT_EQ(base.faults, std::vector<std::string>{});
  ASSERT_LT(base.posted.size(), files) << "the stop came after the last batch";
  // What the log says is what the base holds, and the rest waits at home.
  EXPECT_EQ(logged.size(), base.posted.size());
  std::set<std::string> home = message_names_in(tree.home());
  EXPECT_EQ(home.size() + base.posted.size(), files);
  for (std::size_t i = 0; i < base.posted.size(); ++i) {
    std::string name = "sdmsg." + std::to_string(i + 1);
    EXPECT_NE(logged[i].find(" posted " + name + " "), std::string::npos) << logged[i];
    EXPECT_EQ(base.posted[i].text, testsupport::body_of(texts[i]));
    EXPECT_EQ(home.count(name), 0u);
  }
  EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{});
  EXPECT_FALSE(file_exists(tree.home("kolva.bat")));

  auto again = watcher("0.2", "0.05", {}, "again");
  ASSERT_TRUE(wait_until([&] { return posted_count() == files; }, patience_ms)) << again->err();
  end(*again);
  expect_posted_once(texts);
}

#ifndef _WIN32
// Whether another process holds the file open.
bool opened_elsewhere(const std::string& path) {
  std::error_code ec;
  std::string self = std::to_string(::getpid());
  std::string want = fs::canonical(path, ec).string();
  for (const auto& p : fs::directory_iterator("/proc", ec)) {
    std::string pid = p.path().filename().string();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator(p.path() / "fd", gone)) {
      std::error_code unreadable;
      if (fs::read_symlink(fd.path(), unreadable).string() == want) return true;
    }
  }
  return false;
}
#endif

// Another import holds the posting lock for longer than the minute it is
// waited for; a stop meanwhile ends the watcher at once, nothing posted.
TEST_F(Unattended, AStopEndsTheWaitForThePostingLockAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << no_console;
#else
  std::string mconf = tree.at("TRIBBS/MWORK/MCONF.DAT");
  int held = ::open(mconf.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0x7FFFFFF0;
  fl.l_len = 1;
  ASSERT_TRUE(held >= 0 && ::fcntl(held, F_OFD_SETLK, &fl) == 0);
  std::string text = message_text(1);
  write_file(tree.home("sdmsg.1"), text);
  auto w = watcher("0", "0.1", {"--no-collect"});
  // In its wait: MCONF.DAT is open only while the posting lock is wanted or held.
  ASSERT_TRUE(wait_until([&] { return opened_elsewhere(mconf); }, 20000));
  sleep_ms(200);
  std::int64_t asked = now_ms();
  stop(*w);
  EXPECT_LT(now_ms() - asked, 20000);
  EXPECT_EQ(w->err(), "") << "ended as a stop, not as a wait that failed";
  EXPECT_EQ(posted_count(), 0u);
  EXPECT_EQ(testsupport::read_text(tree.home("sdmsg.1")), text);
  ::close(held);
  testsupport::Ran after = kolva({"--quiet", "--no-collect"}, "after");
  EXPECT_EQ(after.status, 0) << after.err;
  expect_posted_once({text});
#endif
}

// The watcher's standard output a full pipe that nobody reads, or a pipe
// whose reader has gone: the message is posted once and its file deleted,
// the log's failure said on standard error, and a stop still ends it.
TEST_F(Unattended, ALogThatCannotBeWrittenNeverHoldsUpThePosting) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no SIGPIPE, and its pipes are not bounded here";
#else
  struct PipeCase {
    const char* name;
    bool reader_gone;
    const char* says;
  };
  const int n_cases = 2;
  const PipeCase pipe_cases[n_cases] = {
      {"full pipe nobody reads", false, "Log not written: nothing read from it for 5 s"},
      {"reader gone", true, "Log not written: Broken pipe"},
  };
  for (int i = 0; i < n_cases; ++i) {
    const PipeCase& c = pipe_cases[i];
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    if (c.reader_gone) {
      ::close(ends[0]);
      ends[0] = -1;
    } else {
      ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
      ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
      std::string fill(4096, 'x');
      while (::write(ends[1], fill.data(), fill.size()) > 0) {
      }
      ::fcntl(ends[1], F_SETFL, 0);  // the watcher's writes block, as on any pipe
    }
    std::string text = message_text(10 + i);
    drop(1, text);
    testsupport::Launch l = start({"--watch", "--settle", "0.2", "--interval", "0.1"});
    l.out_fd = ends[1];
    testsupport::Process w(l, "", tree.at("pipe.err"));
    ASSERT_TRUE(w.started());
    ::close(ends[1]);
    EXPECT_TRUE(wait_until([&] { return posted_count() == 1; }, 20000)) << w.err();
    // Deleted once the line is given up, within its bound.
    EXPECT_TRUE(wait_until([&] { return message_names_in(tree.home()).empty(); }, 20000))
        << w.err();
    stop(w);
    EXPECT_NE(w.err().find(c.says), std::string::npos) << w.err();
    expect_posted_once({text});
    // Emptied for the next case: the base starts again from the tree's own.
    if (ends[0] >= 0) ::close(ends[0]);
    if (i + 1 < n_cases) {
      sample::Bbs bbs = sample::standard_bbs();
      testsupport::write_tree(tree.root(), bbs);
    }
  }
#endif
}

TEST_F(Unattended, AStopBetweenImportsEndsTheWatchAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << no_console;
#else
  // Interrupt (Ctrl-C) and stop (SIGTERM) alike, while the watcher waits a
  // minute to look again.
  for (bool interrupt : {false, true}) {
    auto w = watcher("60", "60");
    ASSERT_TRUE(wait_until([&] { return watching(); }, patience_ms)) << w->err();
    std::int64_t asked = now_ms();
    if (interrupt)
      w->interrupt();
    else
      w->request_stop();
    // At once, far from the minute the watcher would wait.
    EXPECT_EQ(w->wait(patience_ms), 0) << (interrupt ? "interrupt" : "stop");
    EXPECT_LT(now_ms() - asked, 30000);
    EXPECT_EQ(w->err(), "");
    // Nothing but the start line and the stop line.
    std::string home = fs::absolute(tree.home()).lexically_normal().string();
    if (home.back() == '/') home.pop_back();
    std::vector<std::string> lines = lines_of(w->out());
    ASSERT_EQ(lines.size(), 2u) << w->out();
    EXPECT_TRUE(log_line(lines[0], "kolva \\S+ watching: home C:\\\\KOLVA \\(" + home +
                                       "\\), door C:\\\\DOOR \\(" + tree.root() + "/DOOR\\), BBS C:\\\\TRIBBS \\(" +
                                       tree.root() + "/TRIBBS\\), drives C:=" + tree.root() +
                                       ", settle 60 s, interval 60 s"))
        << lines[0];
    EXPECT_TRUE(log_line(lines[1], "kolva \\S+ stopped watching on a stop request")) << lines[1];
  }
#endif
}

TEST_F(Unattended, KillsAtRandomMomentsLoseNothingAndPostEveryMessageOnce) {
  // Under Wine a process takes a good part of a second to start, and a
  // posting several times as long: fewer files and kills, later ones.
  const int files = testsupport::on_windows ? 60 : 200;
  const int rounds = testsupport::on_windows ? 4 : 8;
  const unsigned latest = testsupport::on_windows ? 1500 : 150;
  std::vector<std::string> texts;
  for (int n = 1; n <= files; ++n) {
    texts.push_back(message_text(n, 1 + n % 7));
    drop(n, texts.back());
  }
  unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int kills = 0;
  for (int round = 0; round < rounds; ++round) {
    auto w = watcher("0", "0.02", {}, "kill" + std::to_string(round));
    sleep_ms(std::uniform_int_distribution<unsigned>(0, latest)(random));
    w->kill();
    ++kills;
    // Nothing posted is not whole, and nothing is lost so far.
    testsupport::Base base = testsupport::read_base(tree);
    std::multiset<std::string> posted;
    for (const testsupport::Posted& p : base.posted) posted.insert(p.text);
    for (const std::string& t : texts) {
      std::string body = testsupport::body_of(t);
      bool waiting = false;
      for (const std::string& dir : {tree.door(), tree.home()})
        for (const std::string& name : message_names_in(dir))
          if (name.find('.', 6) == std::string::npos && testsupport::read_text(dir + name) == t) waiting = true;
      EXPECT_TRUE(posted.count(body) > 0 || waiting) << "lost: " << t.substr(0, 12);
    }
    std::set<std::string> bodies;
    for (const std::string& t : texts) bodies.insert(testsupport::body_of(t));
    for (const std::string& p : posted) EXPECT_EQ(bodies.count(p), 1u) << "not a message whole";
  }
  // One more message, so that the last posting mends what a kill left.
  texts.push_back(message_text(999));
  write_file(tree.door("sdmsg." + std::to_string(files + 1)), texts.back());
  auto w = watcher("0", "0.02", {}, "final");
  auto left = [&] {
    std::string names;
    for (const std::string& dir : {tree.door(), tree.home()})
      for (const std::string& name : message_names_in(dir)) names += " " + dir + name;
    return names;
  };
  ASSERT_TRUE(wait_until([&] { return message_names_in(tree.home()).empty() && message_names_in(tree.door()).empty(); },
                         patience_ms))
      << "left:" << left() << "\nthe last watcher said:\n" << w->out() << w->err();
  ASSERT_TRUE(wait_until([&] { return posted_count() >= texts.size(); }, patience_ms));
  sleep_ms(300);
  end(*w);
  testsupport::Base base = testsupport::read_base(tree);
  std::map<std::string, int> times;
  for (const testsupport::Posted& p : base.posted) ++times[p.text];
  // A kill between a batch's writes and its files' deletion leaves the
  // journal, which the next import settles: no message comes twice.
  for (const std::string& t : texts)
    EXPECT_EQ(times[testsupport::body_of(t)], 1) << t.substr(0, 12) << " after " << kills << " kills";
  EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{});
  EXPECT_FALSE(file_exists(tree.home("kolva.bat")));
  check_with_tbmsg();
}

TEST_F(Unattended, APlainRunBesideTheWatcherTakesItsTurn) {
  // Few enough that the watcher's batch, which holds the run lock, ends well
  // inside the plain run's minute of waiting on a loaded machine.
  std::vector<std::string> texts;
  for (int n = 1; n <= 30; ++n) {
    texts.push_back(message_text(n));
    drop(n, texts.back());
  }
  auto w = watcher("0", "0.05");
  ASSERT_TRUE(wait_until([&] { return posted_lines(w->out()).size() >= 3; }, patience_ms)) << w->err();
  // The watcher is posting: the plain run waits for the run lock, then
  // finds what is left.
  testsupport::Ran plain = kolva({}, "plain");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("Tilebury SD-Message Importer"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return posted_count() == 30; }, patience_ms));
  // With the watcher waiting out a long settle time, the plain run posts at once.
  end(*w);
  auto slow = watcher("30", "0.1", {}, "slow");
  for (int n = 1; n <= 3; ++n) {
    texts.push_back(message_text(500 + n));
    drop(n, texts.back());
  }
  sleep_ms(300);
  plain = kolva({}, "plain2");
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_NE(plain.out.find("\n sdmsg.3 Send to: PLAYER503 x"), std::string::npos) << plain.out;
  sleep_ms(300);
  end(*slow);
  EXPECT_EQ(import_lines(slow->out()), std::vector<std::string>{}) << "the watcher found nothing left to post";
  expect_posted_once(texts);
}

TEST_F(Unattended, ASecondWatcherInTheSameHomeDirectoryIsRefused) {
  auto first = watcher("0.2", "0.05");
  // A message posted: the first watcher runs, and holds its lock.
  std::vector<std::string> texts = {message_text(1)};
  drop(1, texts[0]);
  ASSERT_TRUE(wait_until([&] { return posted_count() == 1; }, patience_ms)) << first->err();
  std::int64_t started = now_ms();
  testsupport::Ran second = kolva({"--watch"}, "second");
  EXPECT_EQ(second.status, 1);
  EXPECT_LT(now_ms() - started, 30000) << "refused at once, not after the minute's wait";
  std::string home = fs::absolute(tree.home()).lexically_normal().string();
  if (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  std::vector<std::string> lines = lines_of(second.err);
  ASSERT_EQ(lines.size(), 1u) << second.err;
  EXPECT_EQ(lines[0].substr(20), "Another watcher is running in this directory (" + home + ")");
  EXPECT_EQ(second.out, "");
  // The first goes on.
  texts.push_back(message_text(2));
  drop(1, texts[1]);
  ASSERT_TRUE(wait_until([&] { return posted_count() == 2; }, patience_ms)) << first->err();
  // Done with it once its file is deleted too (end may kill it).
  ASSERT_TRUE(wait_until([&] { return message_names_in(tree.home()).empty(); }, patience_ms));
  end(*first);
  // Once it is gone, a new one starts.
  auto next = watcher("0.2", "0.05", {}, "next");
  EXPECT_EQ(next->wait(1000), -1) << next->err();
  end(*next);
  expect_posted_once(texts);
}

TEST_F(Unattended, ASecondWatcherIsRefusedAfterAnEditorReplacedKolvaCfg) {
  auto first = watcher("0.2", "0.05");
  sleep_ms(300);
  // Saved as editors save: a new file renamed over the old one. Windows
  // refuses to replace a file that the watcher holds open, so there the
  // lock stays with the name by itself.
  std::string cfg = testsupport::read_text(tree.home("kolva.cfg"));
  write_file(tree.home("kolva.cfg.new"), cfg);
  std::error_code refused;
  fs::rename(tree.home("kolva.cfg.new"), tree.home("kolva.cfg"), refused);
  EXPECT_EQ(static_cast<bool>(refused), testsupport::on_windows) << refused.message();
  testsupport::Launch second = start({"--watch"});
  second.seconds = 20;
  testsupport::Ran r = run(second, "second");
  EXPECT_EQ(r.status, 1) << "a second watcher ran";
  EXPECT_NE(r.err.find("Another watcher is running in this directory"), std::string::npos) << r.err;
  std::string text = message_text(1);
  drop(1, text);
  // Ended once the posted file is gone too: on Windows the end is a kill.
  ASSERT_TRUE(wait_until([&] { return posted_count() == 1 && message_names_in(tree.home()).empty(); },
                         patience_ms))
      << first->err();
  end(*first);
  expect_posted_once({text});
}

TEST_F(Unattended, ABbsGoneForAWhileIsLoggedRetriedAndThenServed) {
  auto w = watcher("0.2", "0.05");
  fs::rename(tree.at("TRIBBS"), tree.at("TRIBBS.away"));
  std::vector<std::string> texts = {message_text(1)};
  drop(1, texts[0]);
  ASSERT_TRUE(wait_until([&] { return !w->err().empty(); }, patience_ms));
  sleep_ms(1500);
  std::vector<std::string> lines = lines_of(w->err());
  // Logged once: the next try waits for a change or a minute.
  ASSERT_EQ(lines.size(), 1u) << w->err();
  std::string mconf = fs::absolute(tree.at("TRIBBS/MWORK/MCONF.DAT")).lexically_normal().string();
  EXPECT_EQ(lines[0].find(" Unable to open: MCONF.DAT (" + mconf + ": "), 19u) << lines[0];
  EXPECT_TRUE(log_line(lines[0], "Unable to open: MCONF\\.DAT \\(.+: .+\\)")) << lines[0];
  // The message waits, whole, in the home directory.
  EXPECT_EQ(testsupport::read_text(tree.home("sdmsg.1")), texts[0]);
  EXPECT_EQ(import_lines(w->out()), std::vector<std::string>{});
  fs::rename(tree.at("TRIBBS.away"), tree.at("TRIBBS"));
  texts.push_back(message_text(2));
  drop(1, texts[1]);  // a change: tried again once it has settled
  ASSERT_TRUE(wait_until([&] { return posted_count() == 2; }, patience_ms)) << w->err();
  sleep_ms(200);
  end(*w);
  EXPECT_EQ(lines_of(w->err()).size(), 1u);
  EXPECT_EQ(posted_lines(w->out()).size(), 2u) << w->out();
  expect_posted_once(texts);
}

// The door's text names the host path looked in, and on POSIX the drive's
// mapping too (Windows paths are real ones there).
const std::string door_not_found =
    std::string("Door directory not found: .*DOOR \\(looked in .*DOOR") +
    (testsupport::on_windows ? "" : "; DOS_DRIVE_C=.*") + "\\)";

TEST_F(Unattended, ASetupThatCannotWorkStopsTheWatchAtItsStart) {
  fs::remove_all(tree.door());
  testsupport::Ran r = kolva({"--watch"});
  // Its own status: a service manager is not to start it again unchanged.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(log_line(lines[0], door_not_found)) << lines[0];
  fs::remove(tree.home("kolva.cfg"));
  r = kolva({"--watch"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(log_line(lines_of(r.err).at(0), "ERROR 1ST OPEN \\(.*kolva\\.cfg: .+\\)")) << r.err;
}

TEST_F(Unattended, AWrongCommandLineTouchesNothing) {
  drop(1, message_text(1));
  write_file(tree.home("sdmsg.2"), message_text(2));
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--watch", "--settle", "soon"}, "--settle: not a number of seconds: 'soon'"},
      {{"--watch", "--interval=0"}, "--interval must be more than 0 seconds: '0'"},
      {{"--watch", "--settle", "90000"}, "--settle: more than a day: '90000'"},
      {{"--quiet", "--settle", "5"}, "--settle needs --watch"},
      {{"--no-collect", "now"}, "unexpected argument: 'now'"},
      {{"--quite"}, "unknown option: '--quite'"},
      {{"--log", "kolva.log"}, "--log needs --quiet or --watch"},
      {{"--quiet", "--log="}, "--log needs a file name"},
  };
  for (const Case& c : cases) {
    testsupport::Ran r = kolva(c.args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{std::string("kolva: ") + c.line,
                                                          "Try 'kolva --help'."}));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{"sdmsg.1"});
  EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{"sdmsg.2"});
  EXPECT_EQ(posted_count(), 0u);
  testsupport::Ran help = kolva({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--quiet", "--no-collect", "--watch", "--settle SECONDS", "--interval SECONDS"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  testsupport::Ran version = kolva({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kolva ", 0), 0u);
}

TEST_F(Unattended, AQuietRunSaysNothingWithoutFilesAndALineForEachMessage) {
  testsupport::Ran r = kolva({"--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(tree.home("kolva.bat")));

  std::string first = wall_clock();
  std::vector<std::string> texts = {"JOHN smith\r\nHello\r\n", "Nobody Known\r\nwho is this?\r\n"};
  std::string long_text = "mary-ann JONES\r\n";
  std::size_t rest_bytes = 0;
  for (int i = 2; i <= 230; ++i) {
    std::string line = "turn " + std::to_string(i) + "\r\n";
    long_text += line;
    if (i > 200) rest_bytes += line.size() - 1;
  }
  texts.push_back(long_text);
  for (std::size_t i = 0; i < texts.size(); ++i) drop(static_cast<int>(i + 1), texts[i]);
  r = kolva({"--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string last = wall_clock();
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(log_line(lines[0], "posted sdmsg\\.1 to John Smith \\(known user\\) into conference 1 as "
                                 "number 42: 17 bytes, plain"))
      << lines[0];
  EXPECT_TRUE(log_line(lines[1], "posted sdmsg\\.2 to Nobody Known \\(not in the user index\\) into "
                                 "conference 1 as number 43: 26 bytes, plain"))
      << lines[1];
  EXPECT_TRUE(log_line(lines[2], "posted sdmsg\\.3 to Mary-ann Jones \\(known user\\) into conference 1 "
                                 "as number 44: \\d+ bytes, compressed; cut to fit: 30 lines \\(" +
                                     std::to_string(rest_bytes) + " bytes\\) of the file not posted"))
      << lines[2];
  EXPECT_TRUE(log_line(lines[3], "posted 3 messages into conference 1, numbers 42-44")) << lines[3];
  for (const std::string& l : lines) {
    EXPECT_GE(l.substr(0, 19), first);
    EXPECT_LE(l.substr(0, 19), last);
    EXPECT_EQ(l.find('\x1b'), std::string::npos);
  }
  testsupport::Base base = testsupport::read_base(tree);
  ASSERT_EQ(base.posted.size(), 3u);
  EXPECT_EQ(std::count(base.posted[2].text.begin(), base.posted[2].text.end(), '\0'), 200);

  // A setup that cannot work: its text on standard error, status 1.
  fs::remove_all(tree.door());
  r = kolva({"--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(log_line(lines_of(r.err)[0], door_not_found)) << r.err;
}

// --- where the lines go: the journal and --log -----------------------------

#ifndef _WIN32
// Two messages, the second cut to fit, the first to a name in code page 437.
std::vector<std::string> journal_texts() {
  std::string cut = "mary-ann JONES\r\n";
  for (int i = 2; i <= 230; ++i) cut += "turn " + std::to_string(i) + "\r\n";
  return {"J\x81rgen M\x94ller\r\nHallo\r\n", cut};
}
#endif

TEST_F(Unattended, WhereTheJournalReadsTheStreamsLinesCarryThePriorityAndNoTime) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no journal";
#else
  // As the service manager starts a service: both streams on one file,
  // JOURNAL_STREAM naming its device and inode.
  const std::string journal = tree.at("journal");
  write_file(journal, "");
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  auto quiet = [&](const std::optional<std::string>& journal_stream, const std::string& into) {
    testsupport::Launch l = start({"--quiet"});
    l.env.emplace_back("JOURNAL_STREAM", journal_stream);
    return testsupport::launch(l, into);
  };
  std::vector<std::string> texts = journal_texts();
  drop(1, texts[0]);
  drop(2, texts[1]);
  testsupport::Ran r = quiet(stream, journal);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines_of(r.out),
            (std::vector<std::string>{
                "<6>posted sdmsg.1 to J\u00fcrgen M\u00f6ller (not in the user index) into conference 1 "
                "as number 42: 20 bytes, plain",
                "<4>posted sdmsg.2 to Mary-ann Jones (known user) into conference 1 as number 43: " +
                    std::to_string(testsupport::read_base(tree).posted.at(1).stored) +
                    " bytes, compressed; cut to fit: 30 lines (270 bytes) of the file not posted",
                "<6>posted 2 messages into conference 1, numbers 42-43"}));
  // A failure: <3>, on the journal's standard error.
  fs::rename(tree.at("TRIBBS"), tree.at("TRIBBS.away"));
  drop(1, message_text(3));
  r = quiet(stream, journal);
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(lines_of(r.out).size(), 1u) << r.out;
  EXPECT_EQ(lines_of(r.out)[0].rfind("<3>Unable to open: MCONF.DAT (", 0), 0u) << r.out;
  fs::rename(tree.at("TRIBBS.away"), tree.at("TRIBBS"));
  // The variable inherited by a program whose streams go elsewhere, or one
  // that is no pair of numbers: the lines keep their time. (The first run
  // also posts the message the failure left in the home directory.)
  for (const std::optional<std::string>& inherited :
       {std::optional<std::string>(stream), std::optional<std::string>("journal")}) {
    drop(1, message_text(4));
    r = quiet(inherited, tree.at("elsewhere"));
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_GE(lines_of(r.out).size(), 2u) << r.out;
    for (const std::string& l : lines_of(r.out)) EXPECT_TRUE(log_line(l, "posted [^<]+")) << l;
  }
  // Each once (the cut one as its first 200 lines), nothing left behind.
  testsupport::Base base = testsupport::read_base(tree);
  EXPECT_EQ(base.faults, std::vector<std::string>{});
  ASSERT_EQ(base.posted.size(), 5u);
  EXPECT_EQ(base.posted[0].text, testsupport::body_of(texts[0]));
  EXPECT_EQ(std::count(base.posted[1].text.begin(), base.posted[1].text.end(), '\0'), 200);
  EXPECT_EQ(base.posted[2].text, testsupport::body_of(message_text(3)));
  EXPECT_EQ(message_names_in(tree.home()), std::set<std::string>{});
  EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{});
#endif
}

TEST_F(Unattended, TheLogFileIsAppendedToWithTimesAndFailuresStillGoToStandardError) {
  const std::string log = tree.at("kolva.log");
  write_file(log, "kept from before\n");
  std::vector<std::string> texts = {message_text(1), message_text(2)};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    drop(1, texts[i]);
    testsupport::Ran r = kolva({"--quiet", "--log", log});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << "every line went to the file";
  }
  // A failure: in the file, and on standard error for cron's mail.
  fs::rename(tree.at("TRIBBS"), tree.at("TRIBBS.away"));
  texts.push_back(message_text(3));
  drop(1, texts.back());
  testsupport::Ran failed = kolva({"--quiet", "--log=" + log});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  ASSERT_EQ(lines_of(failed.err).size(), 1u) << failed.err;
  EXPECT_TRUE(log_line(lines_of(failed.err)[0], "Unable to open: MCONF\\.DAT \\(.+\\)")) << failed.err;
  fs::rename(tree.at("TRIBBS.away"), tree.at("TRIBBS"));
  // The watcher's lines there too, its start line first.
  auto w = watcher("0.2", "0.05", {"--log", log});
  // Its import is over once its summary is in the file (on Windows `end`
  // kills, which must not fall before it).
  ASSERT_TRUE(wait_until([&] {
    return testsupport::read_text(log).find("posted 1 message into conference 1, number 44") != std::string::npos;
  }, 20000)) << w->err();
  end(*w);
  EXPECT_EQ(w->out() + w->err(), "");

  std::vector<std::string> lines = lines_of(testsupport::read_text(log));
  ASSERT_GE(lines.size(), 8u) << testsupport::read_text(log);
  EXPECT_EQ(lines[0], "kept from before");
  const std::vector<std::string> rest[] = {
      {"posted sdmsg\\.1 to Player1 X .* as number 42: .+", "posted 1 message into conference 1, number 42"},
      {"posted sdmsg\\.1 to Player2 X .* as number 43: .+", "posted 1 message into conference 1, number 43"},
      {"Unable to open: MCONF\\.DAT \\(.+\\)"},
      {"kolva \\S+ watching: home .+", "posted sdmsg\\.1 to Player3 X .* as number 44: .+",
       "posted 1 message into conference 1, number 44"},
  };
  std::size_t at = 1;
  for (const std::vector<std::string>& run : rest)
    for (const std::string& pattern : run) {
      ASSERT_LT(at, lines.size());
      EXPECT_TRUE(log_line(lines[at], pattern)) << lines[at] << " / " << pattern;
      ++at;
    }
  if (!testsupport::on_windows) {
    ASSERT_EQ(lines.size(), at + 1);
    EXPECT_TRUE(log_line(lines[at], "kolva \\S+ stopped watching on a stop request")) << lines[at];
  }
  expect_posted_once(texts);
}

TEST_F(Unattended, ALogFileThatCannotBeOpenedIsASetupThatCannotWork) {
  drop(1, message_text(1));
  const std::string dir = tree.at("logs");
  fs::create_directory(dir);
  for (const char* mode : {"--quiet", "--watch"}) {
    testsupport::Ran r = kolva({mode, "--log", dir});
    EXPECT_EQ(r.status, std::string(mode) == "--watch" ? 3 : 1) << mode;
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(log_line(lines_of(r.err)[0], "Unable to open the log file: .*logs \\(.+\\)")) << r.err;
  }
  EXPECT_EQ(message_names_in(tree.door()), std::set<std::string>{"sdmsg.1"});
  EXPECT_EQ(posted_count(), 0u);
}

}  // namespace

// Two home directories whose kolva.cfg name one door, however each spells
// it, each with a watcher collecting; both post into the one BBS. Bursts of
// files, each put into the door whole (renamed in): every message is posted
// exactly once, none lost, none left anywhere. Without the door lock both
// watchers copied the same files and posted each twice.
struct SharedDoor {
  const char* name;
  const char* posix_only;   // why it cannot run on Windows
  const char* second_door;  // the second home's word for the door, as the host reaches it
  bool link = false;        // C:\LINK is a symbolic link to the door
  bool as_nobody = false;   // the second watcher runs as another user
};

std::ostream& operator<<(std::ostream& os, const SharedDoor& c) { return os << c.name; }

class TwoHomes : public ::testing::TestWithParam<SharedDoor> {};

TEST_P(TwoHomes, OneDoorEachMessagePostedOnce) {
  const SharedDoor& c = GetParam();
  if (testsupport::on_windows && c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
#ifndef _WIN32
  if (c.as_nobody && ::geteuid() != 0) GTEST_SKIP() << "needs root: runs a watcher as nobody";
#endif
  Tree tree;
  std::string second = tree.at("KOLVA2/");
  fs::create_directory(second);
  for (const char* f : {"SYSDAT2.DAT", "NODE.DAT"}) fs::copy_file(tree.home(f), second + f);
  write_file(second + "kolva.cfg", std::string("bob SMITH ") +
                                       (testsupport::on_windows ? "..\\KOLVA2 " : "C:\\KOLVA2 ") +
                                       c.second_door + " 1\r\n");
  if (c.link) fs::create_directory_symlink(tree.door(), tree.at("LINK"));
  if (c.as_nobody) {
    // The whole tree open to the other user, as a shared BBS would be.
    for (const auto& e : fs::recursive_directory_iterator(tree.root()))
      if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
  }
  auto watch = [&](const std::string& home, const std::string& tag, bool nobody) {
    testsupport::Launch l;
    l.program = KOLVA_PROGRAM;
    l.args = {"--watch", "--settle", "0", "--interval", "0.02"};
    l.dir = home;
    l.env = tree.environment();
    l.as_nobody = nobody;
    auto p = std::make_unique<testsupport::Process>(l, tree.at(tag + ".out"), tree.at(tag + ".err"));
    EXPECT_TRUE(p->started());
    return p;
  };
  auto a = watch(tree.home(), "a", false);
  auto b = watch(second, "b", c.as_nobody);
  const int bursts = testsupport::on_windows ? 2 : 4;
  const int per_burst = testsupport::on_windows ? 3 : 6;
  std::vector<std::string> texts;
  auto posted = [&] { return testsupport::read_base(tree).posted.size(); };
  for (int burst = 0; burst < bursts; ++burst) {
    for (int k = 1; k <= per_burst; ++k) {
      texts.push_back(message_text(burst * 100 + k));
      std::string staged = tree.at("staged");
      write_file(staged, texts.back());
      fs::rename(staged, tree.door("sdmsg." + std::to_string(k)));
    }
    ASSERT_TRUE(wait_until([&] { return message_names_in(tree.door()).empty(); }, 60000))
        << a->err() << b->err();
    ASSERT_TRUE(wait_until([&] { return posted() >= texts.size(); }, 60000)) << a->err() << b->err();
  }
  // Time for a second posting of anything to show.
  sleep_ms(testsupport::on_windows ? 3000 : 1500);
  for (testsupport::Process* w : {a.get(), b.get()}) {
    if (testsupport::on_windows) {
      w->kill();
    } else {
      w->request_stop();
      EXPECT_EQ(w->wait(20000), 0) << w->err();
    }
  }
  testsupport::Base base = testsupport::read_base(tree);
  EXPECT_EQ(base.faults, std::vector<std::string>{});
  std::map<std::string, int> times;
  for (const testsupport::Posted& p : base.posted) ++times[p.text];
  for (const std::string& t : texts)
    EXPECT_EQ(times[testsupport::body_of(t)], 1) << t.substr(0, t.find('\r'));
  EXPECT_EQ(base.posted.size(), texts.size());
  for (const std::string& dir : {tree.home(), second, tree.door()})
    EXPECT_EQ(message_names_in(dir), std::set<std::string>{}) << dir;
  EXPECT_EQ(a->err() + b->err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Doors, TwoHomes,
    ::testing::Values(
        SharedDoor{"SpeltAlike", nullptr, testsupport::on_windows ? "..\\DOOR" : "C:\\DOOR"},
        SharedDoor{"SpeltOtherwise", nullptr, "../door"},
        SharedDoor{"ThroughALink", "symbolic links need privileges on Windows", "C:\\LINK", true},
        SharedDoor{"AsAnotherUser", "a second user and POSIX permissions", "C:\\DOOR", false, true}),
    [](const ::testing::TestParamInfo<SharedDoor>& info) { return std::string(info.param.name); });
