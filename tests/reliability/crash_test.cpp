// A crash at every call that changes a file, of a run that posts two
// message files left in the home directory by an earlier run and collects
// and posts those of the door, then a normal run in the same tree: every
// message is in the base exactly once, none is posted while its original is
// still in the door, nothing but the messages is posted, the base stays
// readable, and tbmsg check names what the crash left behind. The same with
// batches of 1, 3 and 100 messages; without the journal the duplicates come
// back.
//
// The sweeps over the batch sizes start thousands of processes: the test
// command runs them once, not again shuffled nor under the sanitizers
// (tools/test.sh), where the sweeps of the plain run stand for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/le.h"
#include "tests/reliability/reliability.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef KOLVA_HARNESS
#error "KOLVA_HARNESS must name the fault harness"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
namespace le = bbsdata::le;
using testsupport::body_of;
using testsupport::report_text;
using testsupport::Check;
using testsupport::Outcome;

constexpr int crash_status = 86;

struct Original {
  const char* dir;  // "KOLVA" or "DOOR"
  const char* name;
  std::string text;
};

// The left-overs first: written before the door's files, so older, and
// sdmsg.2 unlike the door's sdmsg.2, so both are messages of their own.
const std::vector<Original>& originals() {
  static const std::vector<Original> files = {
      {"KOLVA", "sdmsg.2", "shadow X\r\nleft over by a run cut short\r\n"},
      {"KOLVA", "sdmsg.5", "JOHN smith\r\nleft behind a gap\r\n"},
      {"DOOR", "sdmsg.1", "JOHN smith\r\nHello\r\n"},
      {"DOOR", "sdmsg.2", report_text()},
      {"DOOR", "sdmsg.3", "shadow X\r\nline one\r\n\r\nline three\r\n"}};
  return files;
}

// A run's make-up: its batch size, whether it keeps a journal, and how many
// more files the door holds beyond the three of originals().
struct Scenario {
  const char* name;
  std::vector<std::string> options;  // for the harness
  int more_door_files = 0;
};

const Scenario plain{"batches of up to 100", {}, 0};

// The door's further files, sdmsg.4 on, each a message of its own.
std::vector<Original> more_originals(int n) {
  std::vector<Original> files;
  for (int k = 0; k < n; ++k)
    files.push_back({"DOOR", nullptr, "player " + std::to_string(k + 4) + "\r\nturn " +
                                          std::to_string(k + 4) + " of the game\r\n"});
  return files;
}

std::vector<Original> all_originals(const Scenario& s) {
  std::vector<Original> files = originals();
  for (const Original& o : more_originals(s.more_door_files)) files.push_back(o);
  return files;
}

std::string file_name(const Original& o, std::size_t i) {
  return o.name != nullptr ? o.name : "sdmsg." + std::to_string(i - 1);  // sdmsg.4 at i = 5
}

void lay_out_with_messages(const std::string& root, const Scenario& scenario = plain) {
  testsupport::lay_out(root);
  std::vector<Original> files = all_originals(scenario);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Original& o = files[i];
    std::ofstream(root + "/" + o.dir + "/" + file_name(o, i), std::ios::binary) << o.text;
  }
  for (const Original& o : originals()) {
    std::string path = root + "/" + o.dir + "/" + o.name;
    // Left by an earlier run: an hour older than what the door has now, as
    // the clock's coarse steps would not tell them apart.
    if (std::string(o.dir) == "KOLVA")
      fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
  }
}

bool message_file_left(const std::string& root) {
  for (const char* dir : {"/KOLVA", "/DOOR"})
    for (const auto& e : fs::directory_iterator(root + dir))
      if (e.path().filename().string().rfind("sdmsg.", 0) == 0) return true;
  return false;
}

// Where a message's text still stands whole in a file: in the door, or in
// the home directory.
bool text_in(const std::string& root, const char* dir, const std::string& text) {
  for (const auto& e : fs::directory_iterator(root + "/" + dir))
    if (e.is_regular_file() && testsupport::read_text(e.path().string()) == text) return true;
  return false;
}

bool still_in_file(const std::string& root, const std::string& text) {
  return text_in(root, "KOLVA", text) || text_in(root, "DOOR", text);
}

// What a crash left in conference 1, read straight from the files.
struct Leftovers {
  bool orphan_text = false;   // TXT bytes past every header's entry
  bool raised_only = false;   // MCONF's number above the last header's
  bool unindexed = false;     // a header without its index record
};

Leftovers leftovers(const std::string& root) {
  std::string mwork = root + "/TRIBBS/MWORK/";
  sample::Bytes ptr = sample::read_bytes(mwork + "M0001.PTR");
  sample::Bytes txt = sample::read_bytes(mwork + "M0001.TXT");
  sample::Bytes mconf = sample::read_bytes(mwork + "MCONF.DAT");
  std::uintmax_t idx_records = fs::file_size(mwork + "M0001.IDX") / 16;
  std::uint64_t reached = 0;
  std::int32_t last = 0;
  for (std::size_t r = 0; r + 239 <= ptr.size(); r += 239) {
    std::uint32_t at = le::load32(&ptr[r + 146]);
    if (std::uint64_t{at} + 4 <= txt.size())
      reached = std::max<std::uint64_t>(reached, std::uint64_t{at} + 4 + le::load16(&txt[at]));
    last = std::max(last, static_cast<std::int32_t>(le::load32(&ptr[r + 150])));
  }
  Leftovers l;
  l.orphan_text = txt.size() > reached;
  l.raised_only = static_cast<std::int32_t>(le::load32(&mconf[102])) > last;
  l.unindexed = ptr.size() / 239 > idx_records;
  return l;
}

// Each message in the base at most `most` times, or not at all but still in
// a file;
// none while its original still stands in the door (`door_rule`); nothing
// posted that is not one of them whole; the messages from before still
// there, nothing unreadable.
std::string texts_problem(const std::string& root, bool door_rule, long most = 1,
                          const Scenario& scenario = plain) {
  std::vector<std::string> texts = testsupport::posted_texts(root);
  if (texts.size() < 3) return "the base lost its first messages";
  if (texts[0] != "Be nice.\0 \0The sysop\0"s || texts[1] != "Hello there\0"s ||
      texts[2] != "Hi John\0"s)
    return "the messages from before the run changed";
  std::vector<Original> files = all_originals(scenario);
  for (std::size_t t = 3; t < texts.size(); ++t) {
    bool known = std::any_of(files.begin(), files.end(),
                             [&](const Original& o) { return body_of(o.text) == texts[t]; });
    if (!known) return "record " + std::to_string(t + 1) + " holds no message whole: " + texts[t];
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Original& o = files[i];
    std::string what = std::string(o.dir) + "/" + file_name(o, i);
    auto n = std::count(texts.begin(), texts.end(), body_of(o.text));
    if (n > most || (n == 0 && !still_in_file(root, o.text)))
      return what + " is in the base " + std::to_string(n) + " times" +
             (n == 0 ? " and in no file" : "");
    if (door_rule && n > 0 && text_in(root, "DOOR", o.text))
      return what + " was posted while its original is still in the door";
  }
  return "";
}

// After the run that follows a crash: every message in the base exactly
// once, whatever the crash left in files.
std::string exactly_once_problem(const std::string& root, const Scenario& scenario) {
  std::vector<std::string> texts = testsupport::posted_texts(root);
  std::vector<Original> files = all_originals(scenario);
  for (std::size_t i = 0; i < files.size(); ++i) {
    long n = std::count(texts.begin(), texts.end(), body_of(files[i].text));
    if (n != 1)
      return std::string(files[i].dir) + "/" + file_name(files[i], i) + " is in the base " +
             std::to_string(n) + " times";
  }
  return "";
}

// The crash at call k and the run after it; every problem found, as text.
// With `all_posted`, the run after the crash must also leave no message file.
struct PointResult {
  std::vector<std::string> problems;
  Leftovers left;
  bool twice = false;  // a message in the base twice after the run that followed
};

std::vector<std::string> harness(const Scenario& scenario, std::vector<std::string> args) {
  std::vector<std::string> argv = {KOLVA_HARNESS, "--no-pause"};
  argv.insert(argv.end(), scenario.options.begin(), scenario.options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool journal_kept(const Scenario& scenario) {
  return std::find(scenario.options.begin(), scenario.options.end(), "--no-journal") ==
         scenario.options.end();
}

PointResult crash_and_recover(long k, bool all_posted, const Scenario& scenario) {
  PointResult result;
  std::vector<std::string>& problems = result.problems;
  testsupport::TempTree tree;
  const std::string& root = tree.path();
  lay_out_with_messages(root, scenario);
  Outcome crash =
      testsupport::run_in_tree(root, harness(scenario, {"--crash-at", std::to_string(k)}));
  if (crash.status != crash_status)
    problems.push_back("the harness did not crash: status " + std::to_string(crash.status));
  Leftovers left = leftovers(root);
  result.left = left;
  Check first = testsupport::tbmsg_check(root);
  if (first.status != (left.unindexed ? 1 : 0))
    problems.push_back("check after the crash: status " + std::to_string(first.status) + " " +
                       first.json);
  if (left.orphan_text && !first.has("orphan_text"))
    problems.push_back("check after the crash names no orphan text: " + first.json);
  if (left.raised_only && !first.has("highest_above"))
    problems.push_back("check after the crash names no raised number: " + first.json);
  if (left.unindexed && !first.has("count_mismatch"))
    problems.push_back("check after the crash names no missing index record: " + first.json);

  std::string early = texts_problem(root, true, 1, scenario);
  if (!early.empty()) problems.push_back("after the crash: " + early);
  std::size_t headers = testsupport::posted_texts(root).size();
  Outcome second = testsupport::run_in_tree(root, harness(scenario, {}));
  if (second.status != 0)
    problems.push_back("the run after the crash ended with " + std::to_string(second.status) +
                       ": " + second.out);
  if (all_posted && message_file_left(root))
    problems.push_back("a message file is left after the second run");
  // Files the collection brought behind a gap (the left-overs it followed
  // took their numbers) wait for the run after.
  if (!all_posted && message_file_left(root)) {
    Outcome third = testsupport::run_in_tree(root, harness(scenario, {}));
    if (third.status != 0 || message_file_left(root))
      problems.push_back("the third run ended with " + std::to_string(third.status) +
                         (message_file_left(root) ? ", a message file left" : ""));
  }
  // Without the journal a message may come twice; never more, never lost.
  std::string lost = texts_problem(root, true, journal_kept(scenario) ? 1 : 2, scenario);
  if (!lost.empty()) problems.push_back(lost);
  std::string once = exactly_once_problem(root, scenario);
  result.twice = once.find(" 2 times") != std::string::npos;
  if (journal_kept(scenario) && !once.empty()) problems.push_back(once);
  Check last = testsupport::tbmsg_check(root);
  if (last.status != 0 && last.status != 1)
    problems.push_back("check after the second run: status " + std::to_string(last.status));
  bool clean = !left.orphan_text && !left.raised_only && !left.unindexed;
  if (clean && last.status != 0) problems.push_back("a clean crash left a fault: " + last.json);
  if (left.orphan_text && !last.has("orphan_text"))
    problems.push_back("the orphan text is not named after the second run: " + last.json);
  bool posted_more = testsupport::posted_texts(root).size() > headers;
  // Without a new message the left-overs look as they did after the crash.
  if (left.raised_only && !last.has(posted_more ? "number_gap" : "highest_above"))
    problems.push_back("the raised number is not named after the second run: " + last.json);
  // The next posting makes the index record the crash kept from being
  // written again from its header; with no posting it is still missing.
  if (left.unindexed && posted_more &&
      (last.has("number_mismatch") || last.has("count_mismatch")))
    problems.push_back("the missing index record was not made again: " + last.json);
  if (left.unindexed && !posted_more && !(last.status == 1 && last.has("count_mismatch")))
    problems.push_back("the missing index record is not named after the second run: " + last.json);
  return result;
}

// The calls of a clean run, after checking that run itself.
long count_calls(const Scenario& scenario = plain) {
  testsupport::TempTree tree;
  lay_out_with_messages(tree.path(), scenario);
  Outcome clean = testsupport::run_in_tree(tree.path(), harness(scenario, {"--count"}));
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_FALSE(message_file_left(tree.path()));
  EXPECT_EQ(texts_problem(tree.path(), true, 1, scenario), "");
  EXPECT_EQ(exactly_once_problem(tree.path(), scenario), "");
  Check check = testsupport::tbmsg_check(tree.path());
  EXPECT_EQ(check.status, 0) << check.json;
  return std::strtol(clean.err.c_str(), nullptr, 10);
}

struct Sweep {
  long points = 0;
  int orphans = 0, raised = 0, unindexed = 0;
  int twice = 0;  // crash points after which a message came twice
};

// Runs every crash point 1 to `calls` on four threads; the failures are
// reported here, on the test's thread.
Sweep crash_everywhere(long calls, bool all_posted, const Scenario& scenario = plain) {
  std::vector<PointResult> results(static_cast<std::size_t>(calls) + 1);
  std::atomic<long> next{1};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (long k; (k = next++) <= calls;)
        results[static_cast<std::size_t>(k)] = crash_and_recover(k, all_posted, scenario);
    });
  for (std::thread& t : workers) t.join();
  Sweep sweep;
  sweep.points = calls;
  for (long k = 1; k <= calls; ++k) {
    const PointResult& r = results[static_cast<std::size_t>(k)];
    for (const std::string& p : r.problems)
      ADD_FAILURE() << scenario.name << ", crash at call " << k << ": " << p;
    sweep.orphans += r.left.orphan_text;
    sweep.raised += r.left.raised_only;
    sweep.unindexed += r.left.unindexed;
    sweep.twice += r.twice;
  }
  std::printf("%s: %ld crash points; left by the crashes: %d orphan texts, %d raised numbers, "
              "%d missing index records; %d posted a message twice\n",
              scenario.name, calls, sweep.orphans, sweep.raised, sweep.unindexed, sweep.twice);
  // Crashes inside the posting must leave each kind at least once, or the
  // checks on tbmsg's findings above never ran.
  EXPECT_GT(sweep.orphans, 0) << scenario.name;
  EXPECT_GT(sweep.raised, 0) << scenario.name;
  EXPECT_GT(sweep.unindexed, 0) << scenario.name;
  return sweep;
}

TEST(Crash, EveryCallOfTheLeftOversTheCollectionAndThePostingLosesNothing) {
  long calls = count_calls();
  // Five messages take at least a write for each of their five records.
  ASSERT_GE(calls, 25) << "the harness counted too few calls";
  EXPECT_EQ(crash_everywhere(calls, false).twice, 0);

  // One past the last call is no crash at all.
  testsupport::TempTree tree;
  lay_out_with_messages(tree.path());
  Outcome past = testsupport::run_in_tree(
      tree.path(), {KOLVA_HARNESS, "--no-pause", "--crash-at", std::to_string(calls + 1)});
  EXPECT_EQ(past.status, 0);
  EXPECT_FALSE(message_file_left(tree.path()));
}

// A crash leaves message files behind gaps, copies in the home directory of
// files still in the door, half-made copies, a batch in the base whose files
// are not deleted: the next run must post every message all the same, once.
TEST(Crash, TheRunAfterACrashPostsEveryMessageLeft) {
  long calls = count_calls();
  ASSERT_GE(calls, 15);
  crash_everywhere(calls, true);
}

// The batch sizes swept: one message each; three at most, the door's five
// files in two batches, so that a crash falls between batches too; and 100,
// the door's nine in one, enough for their files to be deleted together.
const std::vector<Scenario>& batch_sizes() {
  static const std::vector<Scenario> scenarios = {{"batches of 1", {"--batch", "1"}, 0},
                                                  {"batches of 3", {"--batch", "3"}, 2},
                                                  {"batches of 100", {"--batch", "100"}, 6}};
  return scenarios;
}

// A crash anywhere in them leaves nothing that the next run posts twice.
TEST(Crash, EveryCallOfEveryBatchSizePostsEachMessageExactlyOnce) {
  const std::vector<Scenario>& scenarios = batch_sizes();
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    long calls = count_calls(s);
    ASSERT_GE(calls, 25);
    EXPECT_EQ(crash_everywhere(calls, false, s).twice, 0);
  }
}

// The same sweep without the journal: the crashes between a batch's writes
// and its files' deletion post messages twice, so the sweep above can fail.
TEST(Crash, WithoutTheJournalTheDuplicatesComeBack) {
  const Scenario s{"no journal, batches of 3", {"--batch", "3", "--no-journal"}, 0};
  long calls = count_calls(s);
  ASSERT_GE(calls, 25);
  EXPECT_GT(crash_everywhere(calls, true, s).twice, 0);
}

// --- an I/O error at every call of the run's own files ------------------------

struct Call {
  long number;
  std::string kind;
  std::string name;
};

// Every call of a clean run, as the harness traces them.
std::vector<Call> trace_calls(const Scenario& scenario) {
  testsupport::TempTree tree;
  lay_out_with_messages(tree.path(), scenario);
  Outcome clean = testsupport::run_in_tree(tree.path(), harness(scenario, {"--trace"}));
  EXPECT_EQ(clean.status, 0) << clean.out;
  std::vector<Call> calls;
  std::size_t at = 0;
  while (at < clean.err.size()) {
    std::size_t end = clean.err.find('\n', at);
    if (end == std::string::npos) end = clean.err.size();
    std::string line = clean.err.substr(at, end - at);
    at = end + 1;
    std::size_t a = line.find(' ');
    std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    calls.push_back({std::strtol(line.c_str(), nullptr, 10), line.substr(a + 1, b - a - 1),
                     line.substr(b + 1)});
  }
  return calls;
}

// An I/O error at call c of the first run, then a plain run: every message
// in the base exactly once, even where the error kept a posted file from
// being deleted (the journal vouches for it), and no file left.
std::vector<std::string> fail_and_recover(const Call& c, const Scenario& scenario) {
  std::vector<std::string> problems;
  testsupport::TempTree tree;
  const std::string& root = tree.path();
  lay_out_with_messages(root, scenario);
  Outcome first =
      testsupport::run_in_tree(root, harness(scenario, {"--fail-at", std::to_string(c.number)}));
  if (first.status != 0 && first.status != 1)
    problems.push_back("the run with the error ended with " + std::to_string(first.status));
  if (std::string p = texts_problem(root, true, 1, scenario); !p.empty())
    problems.push_back("after the error: " + p);
  Outcome second = testsupport::run_in_tree(root, {KOLVA_PROGRAM});
  if (second.status != 0)
    problems.push_back("the run after the error ended with " + std::to_string(second.status) +
                       ": " + second.out.substr(second.out.size() > 200 ? second.out.size() - 200 : 0));
  if (message_file_left(root)) problems.push_back("a message file is left after the second run");
  if (std::string p = texts_problem(root, true, 1, scenario); !p.empty()) problems.push_back(p);
  if (std::string p = exactly_once_problem(root, scenario); !p.empty()) problems.push_back(p);
  return problems;
}

// Every call of a clean run but the byte-wise reads: of each stretch of
// reads of one file a byte at a time, the first, the last and every 40th
// between them stand for the rest.
std::vector<Call> calls_to_fail(const std::vector<Call>& all, bool with_the_bbs) {
  std::vector<Call> calls;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Call& c = all[i];
    if (!with_the_bbs && c.name.find("TRIBBS") != std::string::npos) continue;
    if (c.kind == "read-byte") {
      auto same = [&](std::size_t j) {
        return j < all.size() && all[j].kind == "read-byte" && all[j].name == c.name;
      };
      bool first = i == 0 || !same(i - 1);
      std::size_t start = i;
      while (start > 0 && same(start - 1)) --start;
      if (!first && same(i + 1) && (i - start) % 40 != 0) continue;
    }
    calls.push_back(c);
  }
  return calls;
}

std::size_t fail_everywhere(const std::vector<Call>& calls, const Scenario& scenario) {
  std::vector<std::vector<std::string>> results(calls.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < calls.size();)
        results[i] = fail_and_recover(calls[i], scenario);
    });
  for (std::thread& t : workers) t.join();
  std::size_t failed = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    failed += !results[i].empty();
    for (const std::string& p : results[i])
      ADD_FAILURE() << scenario.name << ", I/O error at call " << calls[i].number << " ("
                    << calls[i].kind << " " << calls[i].name << "): " << p;
  }
  return failed;
}

TEST(Faults, AnIoErrorAtEveryCallOfTheRunsOwnFilesLosesNothing) {
  // The BBS's files are the posting's matter (below); here: kolva.cfg,
  // SYSDAT2.DAT, the message files, the journal, the listings, kolva.bat
  // and its copies.
  std::vector<Call> all = trace_calls(plain);
  std::vector<Call> calls = calls_to_fail(all, false);
  ASSERT_GE(calls.size(), 60u) << "the harness traced too few calls";
  fail_everywhere(calls, plain);
  std::printf("I/O errors injected: %zu of the run's %zu calls\n", calls.size(), all.size());
}

// Every call of the posting too, the BBS's files included, at each batch
// size: what an error keeps from being finished the next run settles.
TEST(Faults, AnIoErrorAtEveryCallOfEveryBatchSizePostsEachMessageExactlyOnce) {
  for (const Scenario& s : batch_sizes()) {
    std::vector<Call> all = trace_calls(s);
    std::vector<Call> calls = calls_to_fail(all, true);
    ASSERT_GE(calls.size(), 100u) << s.name;
    std::size_t failed = fail_everywhere(calls, s);
    std::printf("%s: I/O errors injected at %zu of the run's %zu calls, %zu with a problem\n",
                s.name, calls.size(), all.size(), failed);
  }
}

}  // namespace
