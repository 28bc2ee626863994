// kolva unattended, in process: the watch loop on a clock the test turns
// (when it imports, how long it holds back after a failure, how it stops),
// the log lines of a quiet import on a fixed clock, a stop request between
// messages, and the options that set it all up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/cli.h"
#include "run/locks.h"
#include "run/log.h"
#include "run/importer.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "run/watch.h"
#include "tests/support/fake_platform.h"
#include "tests/support/main_runner.h"
#include "tests/support/watch_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_file;
using testsupport::Tree;

// A tree entered as the current directory (its home directory), with the
// environment a run there needs; the platform table put back afterwards.
class InTree : public ::testing::Test {
 protected:
  // Records where the process was before entering the tree's home, since the code under test uses
  // relative names such as "." and "sdmsg.2" that only resolve there. A derived fixture that
  // overrides this must call it first, as StoppedImport does.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(tree.home());
    for (const auto& [name, value] : tree.environment()) {
      // An entry without a value is removed from the environment rather than set empty, so a
      // variable of the calling shell cannot reach the test.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Runs before the fixture's members are destroyed, so the process has left the tree's home by
  // the time `tree` goes.
  void TearDown() override { fs::current_path(previous_); }
  // Declared before `tree` and so destroyed after it: members go in reverse order of declaration.
  testsupport::HookGuard hooked;
  Tree tree;

 private:
  fs::path previous_;
};

// --- the watch loop on a clock the test turns ----------------------------------

// What happens at a moment of the fake clock.
struct Event {
  // Milliseconds on the Clock's scale, which starts at 0 for each fresh Clock.
  std::int64_t at;
  std::function<void()> act;
};

// Time that moves only when the loop waits. use_clock ties it to the platform hooks: each wait
// turns it forward and runs the events that fall due, so minutes of watching pass without real
// waiting. All times are in milliseconds.
struct Clock {
  std::int64_t now = 0;
  std::int64_t stop_at = 0;  // a stop is requested at this moment
  std::vector<Event> events;  // in order of time
  // Index of the first event not yet run. It only moves forward, so each event runs at most once.
  std::size_t next = 0;
  // Counts the calls to wait_for_stop, so a test can show that the loop does not spin.
  int waits = 0;
  // Runs the events up to `until`, each at its own moment.
  void turn_to(std::int64_t until) {
    // Stops at the first event that is not yet due, which is why `events` must be in order of
    // time. An event later than stop_at does not run, even when `until` lies beyond it.
    while (next < events.size() && events[next].at <= until && events[next].at <= stop_at) {
      // The act sees its own moment as the current time. The max keeps time from running backwards
      // for an event whose moment has already passed.
      now = std::max(now, events[next].at);
      events[next++].act();
    }
    // Time halts at the stop: a wait of 5000 from 5000 with stop_at 7000 ends at 7000, not 10000.
    now = std::min(until, stop_at);
  }
};

// Points the three time hooks at one Clock, held by reference. The clock must therefore outlive
// their use, and assigning a new value to the same object restarts time without hooking again.
void use_clock(Clock& clock) {
  testsupport::hooks.clock_ms = [&clock]() -> std::optional<std::int64_t> { return clock.now; };
  testsupport::hooks.stop_requested = [&clock]() -> std::optional<bool> { return clock.now >= clock.stop_at; };
  // Stands in for sleeping: returns at once with the clock turned by `ms`, and reports whether the
  // stop was reached on the way.
  testsupport::hooks.wait_for_stop = [&clock](unsigned ms) -> std::optional<bool> {
    ++clock.waits;
    clock.turn_to(clock.now + ms);
    return clock.now >= clock.stop_at;
  };
}

// Drives run::watch_loop with a replaced import, so these tests judge only when an import is
// called for. With the options set in watch(), a change at time t should be imported between t +
// 30000 and t + 35000: the settle time plus at most one interval until a look notices it.
class WatchLoop : public InTree {
 protected:
  // Runs the loop to the clock's stop; each import is noted with its moment
  // and answered by `answer`.
  void watch(const std::function<run::ImportOutcome()>& answer, bool collect = true) {
    use_clock(clock);
    run::WatchOptions o;
    o.collect = collect;
    o.settle_ms = 30000;
    o.interval_ms = 5000;
    o.retry_ms = 60000;
    // The moment is noted before `answer` runs, so inside `answer` imports.size() already counts
    // the current import. The list is not cleared between two calls of watch() in one test.
    int status = run::watch_loop(o, [&](const run::Look&) {
      imports.push_back(clock.now);
      return answer();
    });
    // Holds for every test here, also those whose imports fail: the loop ends with 0 once it is
    // stopped, whatever an import's own status was.
    EXPECT_EQ(status, 0);
  }
  // An import that posts and removes every message file.
  run::ImportOutcome post_all() {
    // Both directories are emptied, the door and the home, so the next look finds no left-overs
    // that would call for another import.
    for (const std::string& dir : {tree.door(), tree.home()})
      for (const std::string& name : testsupport::message_names_in(dir)) fs::remove(dir + name);
    run::ImportOutcome o;
    o.posted = true;
    return o;
  }
  // Appends without sorting. Calls must come in order of time, or turn_to holds back an earlier
  // event behind a later one.
  void at(std::int64_t t, std::function<void()> act) { clock.events.push_back({t, std::move(act)}); }

  Clock clock;
  std::vector<std::int64_t> imports;
};

TEST_F(WatchLoop, ImportsOnceTheFilesHaveRestedForTheSettleTime) {
  at(12000, [&] { write_file(tree.door("sdmsg.1"), testsupport::message_text(1)); });
  // The first import is due by 47000, so this file comes after it and needs a settle time of its
  // own instead of joining the first.
  at(50000, [&] { write_file(tree.home("sdmsg.7"), testsupport::message_text(7)); });
  clock.stop_at = 200000;
  watch([&] { return post_all(); });
  ASSERT_EQ(imports.size(), 2u);
  // Seen at the first look after it came, imported a settle time later.
  EXPECT_GE(imports[0], 12000 + 30000);
  // The two imports must fall within 42000 to 47000 and 80000 to 85000.
  EXPECT_LE(imports[0], 12000 + 5000 + 30000);
  EXPECT_GE(imports[1], 50000 + 30000);
  EXPECT_LE(imports[1], 50000 + 5000 + 30000);
}

// Writes 10 s apart never leave the 30 s of rest an import needs. The last change, at 110000, puts
// the import between 140000 and 145000. If that rewrite went unnoticed, the import would come by
// 135000, a settle time after the last appended line, and miss the lower bound.
TEST_F(WatchLoop, AFileThatKeepsChangingWaitsUntilItRests) {
  // A door writing a line every 10 s, for 100 s, then one line fewer each
  // time from a size the same as before: the time of writing tells.
  write_file(tree.door("sdmsg.1"), "PLAYER1 x\r\n");
  for (int k = 1; k <= 10; ++k)
    at(k * 10000, [&, k] { testsupport::append_file(tree.door("sdmsg.1"), "line " + std::to_string(k) + "\r\n"); });
  at(110000, [&] {
    std::string text = testsupport::read_text(tree.door("sdmsg.1"));
    // The old time is read before the rewrite and then moved by a full second. The fake clock
    // covers minutes in very little real time, so the file system's own stamp might not visibly
    // differ.
    fs::file_time_type t = fs::last_write_time(tree.door("sdmsg.1"));
    write_file(tree.door("sdmsg.1"), text);  // the same size, a new time of writing
    fs::last_write_time(tree.door("sdmsg.1"), t + std::chrono::seconds(1));
  });
  clock.stop_at = 300000;
  watch([&] { return post_all(); });
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_GE(imports[0], 110000 + 30000);
  EXPECT_LE(imports[0], 110000 + 5000 + 30000);
}

// The count is the same at either end of the tolerance: tries at 30, 90, 150, 210 and 270 s, or at
// 35, 100, 165, 230 and 295 s. A sixth would fall past the stop at 300 s.
TEST_F(WatchLoop, AFailureIsTriedAgainAfterAMinuteNeverInATightLoop) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  clock.stop_at = 300000;
  watch([] {
    run::ImportOutcome failed;
    failed.failed = true;
    failed.status = 1;
    return failed;
  });
  // At 30 s, then each minute after the last try.
  ASSERT_EQ(imports.size(), 5u);
  EXPECT_LE(imports[0], 35000);
  for (std::size_t i = 1; i < imports.size(); ++i) {
    EXPECT_GE(imports[i] - imports[i - 1], 60000) << i;
    EXPECT_LE(imports[i] - imports[i - 1], 65000) << i;
  }
  // A look every interval at most, and no wait of nothing in between.
  EXPECT_LE(clock.waits, 300000 / 5000 + 2 * static_cast<int>(imports.size()) + 2);
}

// The change at 45000 has settled by 75000 to 80000, while a retry a minute after the failure
// could not come before 90000. The upper bound thus tells the two apart.
TEST_F(WatchLoop, AChangeAfterAFailureIsTriedOnceItHasSettled) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  at(45000, [&] { write_file(tree.door("sdmsg.2"), testsupport::message_text(2)); });
  clock.stop_at = 100000;
  int calls = 0;
  watch([&] {
    if (++calls == 1) {
      run::ImportOutcome failed;
      failed.failed = true;
      return failed;
    }
    return post_all();
  });
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_LE(imports[0], 35000);
  // Not a minute after the failure, but a settle time after the change.
  EXPECT_GE(imports[1], 45000 + 30000);
  EXPECT_LE(imports[1], 45000 + 5000 + 30000);
}

TEST_F(WatchLoop, AnImportThatPostsNothingWaitsForAChangeOrAMinute) {
  write_file(tree.home("sdmsg.1"), testsupport::message_text(1));
  clock.stop_at = 150000;
  // The outcome reports neither a post nor a failure, and the file stays where it is. Without a
  // hold-back the loop would find it settled at each look and import again and again.
  watch([] { return run::ImportOutcome{}; });
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_GE(imports[1] - imports[0], 60000);
}

// After an import that posted something, files still lying there count as fresh work: the next
// import follows after 30 to 35 s, not after the minute that a failure or an empty import costs.
TEST_F(WatchLoop, FilesLeftByAnImportThatPostedAreTakenAfterTheSettleTime) {
  // sdmsg.3 behind a gap: the import posts sdmsg.1 and leaves it.
  write_file(tree.home("sdmsg.1"), testsupport::message_text(1));
  write_file(tree.home("sdmsg.3"), testsupport::message_text(3));
  clock.stop_at = 200000;
  watch([&] {
    // True during the first import only, because watch() notes the moment before it asks for the
    // answer.
    if (imports.size() == 1) {
      fs::remove(tree.home("sdmsg.1"));
      run::ImportOutcome o;
      o.posted = true;
      return o;
    }
    return post_all();
  });
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_GE(imports[1] - imports[0], 30000);
  EXPECT_LE(imports[1] - imports[0], 35000);
}

TEST_F(WatchLoop, AStopEndsTheWaitAndAStopDuringAnImportEndsTheLoop) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  // The stop comes before the 30 s settle time is over, so no import may happen although a file is
  // waiting.
  clock.stop_at = 7000;
  watch([&] { return post_all(); });
  EXPECT_TRUE(imports.empty());
  // Exact, because turn_to cuts the running wait short at the stop.
  EXPECT_EQ(clock.now, 7000);

  // The same file is still at the door, since no import has run. The fresh value restarts time at
  // 0, and `imports` is still empty, so the count below is that of the second run alone.
  clock = Clock{};
  // Far enough off that the clock cannot be what ends the loop after one import. The outcome's
  // `stopped` has to do it.
  clock.stop_at = 1000000;
  watch([] {
    run::ImportOutcome o;
    o.stopped = true;
    return o;
  });
  EXPECT_EQ(imports.size(), 1u) << "nothing after the import that was stopped";
}

TEST_F(WatchLoop, WithoutTheCollectionTheDoorIsNeitherLookedAtNorWaitedFor) {
  // The directories each look lists.
  std::vector<std::string> dirs;
  testsupport::hooks.list_directory = [&](const char* dir, std::vector<std::string>*) -> std::optional<bool> {
    // Only takes note of the directory. Returning nullopt leaves the listing itself to the real
    // call.
    dirs.push_back(dir);
    return std::nullopt;
  };
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  at(20000, [&] { write_file(tree.home("sdmsg.1"), testsupport::message_text(1)); });
  clock.stop_at = 100000;
  watch(
      [&] {
        fs::remove(tree.home("sdmsg.1"));
        run::ImportOutcome o;
        o.posted = true;
        return o;
      },
      false);
  // The door's file lies there for the whole run. If it were waited for, it would bring a second
  // import a settle time after the first, by 90 s, well before the stop at 100 s.
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_GE(imports[0], 20000 + 30000);
  // The home directory is looked at as ".", the current directory of the test.
  for (const std::string& d : dirs) EXPECT_EQ(d, ".");
  EXPECT_TRUE(testsupport::file_exists(tree.door("sdmsg.1")));
}

// With the door's directory gone the look itself fails. The loop does not end on that but calls
// the import, whose failure is then held back like any other.
TEST_F(WatchLoop, ALookThatCannotBeMadeLetsTheImportTellWhyOnceAMinute) {
  fs::remove_all(tree.door());
  clock.stop_at = 130000;
  watch([] {
    run::ImportOutcome failed;
    failed.failed = true;
    return failed;
  });
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_GE(imports[1] - imports[0], 60000);
}

// --- log lines on a fixed clock ------------------------------------------------------

std::optional<platform::LocalTime> christmas() {
  platform::LocalTime t;
  // Appears in the log lines as "2026-12-24 12:22:05"; the one-digit second shows that the fields
  // are padded with zeros.
  t.year = 2026;
  t.month = 12;
  t.day = 24;
  t.hour = 12;
  t.minute = 22;
  t.second = 5;
  return t;
}

// Runs the real importer and TriBBS poster in the tree, with the reporter that writes log lines.
// `out` and `err` hold what the last import() wrote to each stream.
class QuietImport : public InTree {
 protected:
  // One quiet import here on the fixed clock: what it wrote and its outcome.
  run::ImportOutcome import(run::ImportOptions options = {}) {
    testsupport::hooks.local_time = christmas;
    // Two separate streams, so a test can tell which lines went to standard output and which to
    // standard error. They are read back only after logged_import has returned.
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    run::LogTarget log;
    log.out = o;
    log.err = e;
    // The poster and the reporter are made before the importer that is given them, and so are
    // destroyed after it.
    run::TribbsPoster poster;
    run::LogReporter quiet(log);
    run::Importer importer(poster, quiet, options);
    run::ImportOutcome outcome = run::logged_import(importer, log);
    out = testsupport::slurp(o);
    err = testsupport::slurp(e);
    return outcome;
  }
  std::string out;
  std::string err;
};

TEST_F(QuietImport, OneLinePerMessageAndASummaryOnAFixedClock) {
  write_file(tree.door("sdmsg.1"), "JOHN smith\r\nHello\r\n");
  // The first line of a message file names the addressee. The escape byte must reach the log as
  // "?", and the name's case is changed: "2Jbody known" comes out as "2jbody Known".
  write_file(tree.door("sdmsg.2"), std::string("No\x1b[2Jbody known\r\nwho?\r\n"));
  // Logged as "Mary-ann Jones": a capital follows a space but not a hyphen.
  std::string report = "mary-ann JONES\r\n";
  // Only seven different lines, repeated, so that this message compresses well; the check on
  // posted[2] below relies on it.
  for (int i = 0; i < 60; ++i) report += "Turn " + std::to_string(i % 7) + ": the fleet holds the ring.\r\n";
  write_file(tree.door("sdmsg.3"), report);
  // 260 lines: the last 60 are not read.
  std::string long_text = "JOHN smith\r\n";
  std::string rest;
  for (int i = 2; i <= 260; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    (i <= 200 ? long_text : rest) += line;
  }
  write_file(tree.door("sdmsg.4"), long_text + rest);
  // 200 lines of 190 letters that do not compress: too long for TriBBS,
  // its last lines are left out until it fits.
  std::string noise = "Mary-Ann jones\r\n";
  // A fixed seed gives the same text on every run. The arithmetic wraps at 32 bits, and the upper
  // bits are used because the low bits of such a generator repeat quickly. The characters run from
  // '0' to 'z'.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 199; ++i) {
    for (int k = 0; k < 190; ++k) {
      seed = seed * 1103515245u + 12345u;
      noise += static_cast<char>('0' + (seed >> 16) % 75);
    }
    noise += "\r\n";
  }
  write_file(tree.door("sdmsg.5"), noise);
  run::ImportOutcome outcome = import();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.posted);
  EXPECT_FALSE(outcome.failed);
  testsupport::Base base = testsupport::read_base(tree);
  // Must stop the test on a mismatch, as the lines below index up to posted[4].
  ASSERT_EQ(base.posted.size(), 5u);
  auto stored = [&](int i) {
    // The size and the form are taken from the message base as written, so the log is checked
    // against the stored result and not against a number that depends on the compressor.
    return std::to_string(base.posted[i].stored) + " bytes, " +
           (base.posted[i].compressed ? "compressed" : "plain");
  };
  EXPECT_TRUE(base.posted[2].compressed);
  // Each kept line ends in a NUL in the stored text, so counting them gives the lines kept out of
  // the file's 200. If 150 were kept, the log would have to say 50 lines (9550 bytes), at 191
  // bytes a line: 190 characters and one for the line end.
  std::size_t kept = std::count(base.posted[4].text.begin(), base.posted[4].text.end(), '\0');
  EXPECT_LT(kept, 200u);
  std::string left_out = std::to_string(200 - kept) + " lines (" + std::to_string((200 - kept) * 191) + " bytes)";
  std::size_t rest_bytes = 0;
  for (char c : rest) rest_bytes += c != '\r';
  const std::string t = "2026-12-24 12:22:05 ";
  // Compares the whole output, so the order of the lines, the numbering from 42 and the single
  // summary at the end are all checked, as is the absence of anything else.
  EXPECT_EQ(out,
            t + "posted sdmsg.1 to John Smith (known user) into conference 1 as number 42: " +
                stored(0) + "\n" +
                t + "posted sdmsg.2 to No?[2jbody Known (not in the user index) into conference 1 "
                    "as number 43: " + stored(1) + "\n" +
                t + "posted sdmsg.3 to Mary-ann Jones (known user) into conference 1 as number 44: " +
                stored(2) + "\n" +
                t + "posted sdmsg.4 to John Smith (known user) into conference 1 as number 45: " +
                stored(3) + "; cut to fit: 60 lines (" + std::to_string(rest_bytes) +
                " bytes) of the file not posted\n" +
                t + "posted sdmsg.5 to Mary-ann Jones (known user) into conference 1 as number 46: " +
                stored(4) + "; cut to fit: " + left_out + " of the file not posted\n" +
                t + "posted 5 messages into conference 1, numbers 42-46\n");
  EXPECT_EQ(err, "");
}

TEST_F(QuietImport, NothingToPostWritesNothingAtAll) {
  // Taken before the import, so that any file it leaves behind or removes shows up in the
  // comparison.
  std::set<std::string> before = testsupport::names_in(tree.home());
  run::ImportOutcome outcome = import();
  EXPECT_EQ(outcome.status, 0);
  EXPECT_FALSE(outcome.posted);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(testsupport::names_in(tree.home()), before) << "kolva.bat is gone again";
}

TEST_F(QuietImport, AFailureGoesToStandardErrorWithThePathAfterWhatWasPosted) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  write_file(tree.door("sdmsg.2"), testsupport::message_text(2));
  // The posting's open (as text) of sdmsg.2 fails; the collection's own
  // opens of the copy go through.
  testsupport::hooks.open = [](const char* name, const char* mode, int, int* error) -> std::optional<platform::File> {
    // A mode without 'b' marks the text open. The name matches bare because the import runs in the
    // home directory.
    if (std::string(name) == "sdmsg.2" && std::string(mode).find('b') == std::string::npos) {
      if (error != nullptr) *error = platform::error_access_denied;
      return platform::File();
    }
    return std::nullopt;
  };
  run::ImportOutcome outcome = import();
  // `failed` and `posted` are both set: sdmsg.1 went in before sdmsg.2 failed, and the summary
  // still counts it.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.posted);
  const std::string t = "2026-12-24 12:22:05 ";
  std::vector<std::string> lines = testsupport::lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[1], t + "posted 1 message into conference 1, number 42");
  // The fixed text has the name in capitals, while the detail gives the absolute path as it is on
  // disk.
  std::string home = fs::absolute(tree.home("sdmsg.2")).lexically_normal().string();
  EXPECT_EQ(err, t + "Unable to open: SDMSG.2 (" + home + ")\n");
  EXPECT_TRUE(testsupport::file_exists(tree.home("sdmsg.2"))) << "the file stays for the next run";
}

TEST_F(QuietImport, TheReasonOfTheOperatingSystemStandsBesideTheFixedText) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  // With its directory renamed, MCONF.DAT cannot be opened, and the operating system supplies a
  // genuine reason.
  fs::rename(tree.at("TRIBBS/MWORK"), tree.at("TRIBBS/AWAY"));
  run::ImportOutcome outcome = import();
  EXPECT_EQ(outcome.status, 1);
  std::string mconf = fs::absolute(tree.at("TRIBBS/MWORK/MCONF.DAT")).lexically_normal().string();
  std::string head = "2026-12-24 12:22:05 Unable to open: MCONF.DAT (" + mconf + ": ";
  // The wording of the reason belongs to the system, so only the start and the end of the line are
  // fixed. More than three characters after the head means at least two of reason before the
  // closing ")" and newline.
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_GT(err.size(), head.size() + 3) << "a reason follows the path";
  EXPECT_EQ(err.substr(err.size() - 2), ")\n");
  EXPECT_EQ(out, "");
}

// Asks for a stop by progress instead of time: once `stop_after` message files have been removed
// from the home directory. The counters are read when the hooks are called, so a test sets
// stop_after and batch_limit before it imports.
class StoppedImport : public QuietImport {
 protected:
  void SetUp() override {
    QuietImport::SetUp();
    testsupport::hooks.remove = [this](const char* name) -> std::optional<int> {
      // Goes through the real operation, so the file does disappear. Only a successful removal of
      // a bare "sdmsg." name counts; a file at the door is named with its path and does not.
      int r = platform::real_ops().remove(name);
      if (r == 0 && std::string(name).rfind("sdmsg.", 0) == 0) ++removed;
      return r;
    };
    // With stop_after at 0 this is true from the first question on.
    testsupport::hooks.stop_requested = [this]() -> std::optional<bool> { return removed >= stop_after; };
  }
  int removed = 0;
  int stop_after = 0;
  std::size_t batch_limit = 1;
  run::ImportOutcome import_heeding_stop() {
    run::ImportOptions o;
    o.heed_stop = true;
    o.batch_limit = batch_limit;
    return import(o);
  }
};

// The batch being posted is posted whole: in batches of two, a stop asked
// for during the first leaves the other three files.
TEST_F(StoppedImport, AStopRequestEndsTheImportAfterTheBatchBeingPosted) {
  for (int n = 1; n <= 5; ++n)
    write_file(tree.door("sdmsg." + std::to_string(n)), testsupport::message_text(n));
  // The stop is asked for after the first removal, in the middle of a batch of two. The second
  // message must still go in, which makes 2 posted and 3 left.
  stop_after = 1;
  batch_limit = 2;
  run::ImportOutcome outcome = import_heeding_stop();
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(testsupport::read_base(tree).posted.size(), 2u);
  // The three files are in the home directory and the door is empty: the collection had fetched
  // all five before the posting began.
  EXPECT_EQ(testsupport::message_names_in(tree.home()),
            (std::set<std::string>{"sdmsg.3", "sdmsg.4", "sdmsg.5"}));
  EXPECT_TRUE(testsupport::message_names_in(tree.door()).empty());
  // Two lines for the posted messages and the summary; the stop adds no line of its own.
  EXPECT_EQ(testsupport::lines_of(out).size(), 3u) << out;
  // The run lock went with the import.
  run::RunLock lock;
  EXPECT_EQ(lock.result(), run::RunLock::Result::taken);
}

TEST_F(StoppedImport, AStopAmongTheLeftOversLeavesTheDoorUncollected) {
  write_file(tree.home("sdmsg.1"), testsupport::message_text(1));
  write_file(tree.home("sdmsg.2"), testsupport::message_text(2));
  write_file(tree.door("sdmsg.1"), testsupport::message_text(3));
  // With the batch limit at its default of 1, the stop takes effect after a single left-over
  // message.
  stop_after = 1;
  run::ImportOutcome outcome = import_heeding_stop();
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(testsupport::read_base(tree).posted.size(), 1u);
  EXPECT_EQ(testsupport::message_names_in(tree.home()), std::set<std::string>{"sdmsg.2"});
  // Left-overs are posted before the door is collected, so the door's sdmsg.1 stays there although
  // its name has become free at home.
  EXPECT_EQ(testsupport::message_names_in(tree.door()), std::set<std::string>{"sdmsg.1"});
  EXPECT_FALSE(testsupport::file_exists(tree.home("kolva.bat")));
}

TEST_F(StoppedImport, AStopBeforeTheImportPostsNothing) {
  write_file(tree.door("sdmsg.1"), testsupport::message_text(1));
  stop_after = 0;
  run::ImportOutcome outcome = import_heeding_stop();
  EXPECT_TRUE(outcome.stopped);
  EXPECT_TRUE(testsupport::read_base(tree).posted.empty());
  EXPECT_TRUE(testsupport::file_exists(tree.door("sdmsg.1")));
  // A stopped import that posted nothing is as silent as one that found nothing.
  EXPECT_EQ(out + err, "");
}

// --- the lines themselves -----------------------------------------------------

TEST(LogLines, AFailureIsOneLineForEachOfItsLinesWithTheDetailAtTheEnd) {
  testsupport::HookGuard hooked;
  testsupport::hooks.local_time = christmas;
  const std::string t = "2026-12-24 12:22:05 ";
  struct Case {
    kolva::Error error;
    std::string lines;
  };
  // In turn: the detail goes in brackets before the newline; a leading newline gives no empty log
  // line; each line of a two-line error gets its own time; control bytes become "?" in the text
  // and in the detail alike.
  const Case cases[] = {
      {kolva::Error("Unable to open: SDMSG.1\n", 1, "/srv/KOLVA/sdmsg.1: Permission denied"),
       t + "Unable to open: SDMSG.1 (/srv/KOLVA/sdmsg.1: Permission denied)\n"},
      {kolva::Error("\nERROR   ERROR"), t + "ERROR   ERROR\n"},
      {kolva::Error("\nDoor file not deleted: C:\\DOOR\\sdmsg.1\n"
                      "Door file lost in the collection: C:\\DOOR\\sdmsg.2"),
       t + "Door file not deleted: C:\\DOOR\\sdmsg.1\n" + t +
           "Door file lost in the collection: C:\\DOOR\\sdmsg.2\n"},
      {kolva::Error("Message file is not a regular file: a\x1b[2Jb", 1, "/x/\x07"),
       t + "Message file is not a regular file: a?[2Jb (/x/?)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run::failure_lines(c.error), c.lines);
}

TEST(LogLines, EachFormMarksItsLinesAsItsReaderWants) {
  testsupport::HookGuard hooked;
  testsupport::hooks.local_time = christmas;
  run::Delivery cut;
  cut.message_name = "sdmsg.2";
  cut.posted.to_name = "Mary \x8e\x1b";  // code page 437 and a control byte
  cut.posted.number = 7;
  cut.posted.conference = 1;
  cut.posted.stored_length = 1;
  cut.posted.unread_lines = 2;
  cut.posted.unread_bytes = 9;
  // Byte 0x8e of the name is U+00C4 in code page 437 and is converted, while the escape byte
  // becomes "?". The stored length of 1 also checks the singular "byte".
  const std::string text = "posted sdmsg.2 to Mary \u00c4? (not in the user index) into conference 1 as number 7: "
                           "1 byte, plain; cut to fit: 2 lines (9 bytes) of the file not posted";
  struct Case {
    run::LogForm form;
    std::string posted, failure;
  };
  // The journal form carries no time but a syslog priority: 4 (warning) for a message that was
  // cut, 3 (error) for a failure.
  const Case cases[] = {
      {run::LogForm::timed, "2026-12-24 12:22:05 " + text + "\n", "2026-12-24 12:22:05 Unable to open: X (y)\n"},
      {run::LogForm::journal, "<4>" + text + "\n", "<3>Unable to open: X (y)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run::posted_line(cut, c.form), c.posted);
    EXPECT_EQ(run::failure_lines(kolva::Error("Unable to open: X\n", 1, "y"), c.form), c.failure);
  }
  // With nothing left out, the same delivery is logged at priority 6 (informational) instead of 4.
  cut.posted.unread_lines = cut.posted.unread_bytes = 0;
  EXPECT_EQ(run::posted_line(cut, run::LogForm::journal).substr(0, 3), "<6>");
  EXPECT_EQ(run::summary_line({cut}, run::LogForm::journal),
            "<6>posted 1 message into conference 1, number 7\n");
}

// Neighbouring numbers join into a range and a gap starts a new one: 42, 43, 45, 47, 48 becomes
// "42-43, 45, 47-48". No deliveries give an empty string, not a line that counts zero.
TEST(LogLines, TheSummaryNamesRunsOfNumbers) {
  testsupport::HookGuard hooked;
  testsupport::hooks.local_time = christmas;
  auto delivered = [](std::int32_t number) {
    run::Delivery d;
    d.message_name = "sdmsg.1";
    d.posted.number = number;
    d.posted.conference = 3;
    return d;
  };
  EXPECT_EQ(run::summary_line({}), "");
  EXPECT_EQ(run::summary_line({delivered(42)}),
            "2026-12-24 12:22:05 posted 1 message into conference 3, number 42\n");
  EXPECT_EQ(run::summary_line({delivered(42), delivered(43), delivered(45), delivered(47), delivered(48)}),
            "2026-12-24 12:22:05 posted 5 messages into conference 3, numbers 42-43, 45, 47-48\n");
}

// --- the options -----------------------------------------------------------------

TEST(WatchOptions, SecondsAreDigitsWithAFractionUpToADay) {
  struct Case {
    const char* value;
    std::int64_t ms;  // -1: refused
  };
  // Digits beyond the millisecond are dropped, so 1.0005 gives 1000. A day is the last value
  // allowed: 86400.001 is one millisecond over. A point needs a digit after it but none before it,
  // and a number too large for 64 bits is refused, not wrapped.
  const Case cases[] = {
      {"30", 30000}, {"0.25", 250}, {".5", 500}, {"007", 7000}, {"0", 0}, {"1.0005", 1000},
      {"86400", 86400000}, {"86400.000", 86400000}, {"86400.001", -1}, {"100000", -1},
      {"99999999999999999999", -1}, {"", -1}, {".", -1}, {"1.", -1}, {"-1", -1}, {"+1", -1},
      {"1e3", -1}, {"1,5", -1}, {" 1", -1}, {"0x10", -1}, {"inf", -1},
  };
  for (const Case& c : cases) {
    // Stays at -1 when parse_seconds throws, which is how the table marks a refused value.
    std::int64_t got = -1;
    try {
      got = run::parse_seconds("--settle", c.value);
    } catch (const run::UsageError&) {
    }
    EXPECT_EQ(got, c.ms) << "'" << c.value << "'";
  }
}

TEST(WatchOptions, AWrongCommandLineIsOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // An option takes its value as the next argument or after "=", and "-1" after --settle is read
  // as its value, not as an option. An interval of 0.0004 is refused as zero because it comes to 0
  // ms.
  const Case cases[] = {
      {{"--watch", "--settle", "x"}, "--settle: not a number of seconds: 'x'"},
      {{"--watch", "--settle", "-1"}, "--settle: not a number of seconds: '-1'"},
      {{"--watch", "--settle=100000"}, "--settle: more than a day: '100000'"},
      {{"--watch", "--interval", "0"}, "--interval must be more than 0 seconds: '0'"},
      {{"--watch", "--interval=0.0004"}, "--interval must be more than 0 seconds: '0.0004'"},
      {{"--watch", "--interval"}, "--interval needs a value: --interval SECONDS"},
      {{"--settle", "5"}, "--settle needs --watch"},
      {{"--quiet", "--interval=1"}, "--interval needs --watch"},
      {{"--no-collect=yes"}, "--no-collect takes no value"},
      {{"--watch", "now"}, "unexpected argument: 'now'"},
      {{"--quiet", "--watsh"}, "unknown option: '--watsh'"},
  };
  Tree empty;
  fs::path previous = fs::current_path();
  fs::current_path(empty.door());  // an import started by mistake would find no kolva.cfg
  for (const Case& c : cases) {
    testsupport::MainResult r = testsupport::run_main(run::kolva_main, "kolva", c.args);
    // EXPECT and not ASSERT: a failed case must not leave the test early, or the current directory
    // would not be put back below.
    EXPECT_EQ(r.status, run::exit_usage) << c.line;
    EXPECT_EQ(r.err, std::string("kolva: ") + c.line + "\nTry 'kolva --help'.\n");
    EXPECT_EQ(r.out, "") << c.line;
  }
  // Leaves the tree's directory before `empty` is destroyed at the end of the test.
  fs::current_path(previous);
}

}  // namespace
