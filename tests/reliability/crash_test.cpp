// A crash at every write, close and delete of a run that posts three
// messages, then a normal run in the same tree: no message is lost, the base
// stays readable, and tbmsg check names what the crash left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/le.h"
#include "tests/reliability/reliability.h"
#include "tests/run/e2e_support.h"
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
using runtest::body_of;
using reliability::Check;
using reliability::Outcome;

constexpr int crash_status = 86;

std::string report_text() {
  std::string s = "mary-ann JONES\r\n";
  for (int i = 0; i < 40; ++i) s += "Turn " + std::to_string(i % 9) + ": your fleet holds the ring.\r\n";
  return s;
}

const std::vector<std::string>& message_files() {
  static const std::vector<std::string> files = {
      "JOHN smith\r\nHello\r\n", report_text(),
      "shadow X\r\nline one\r\n\r\nline three\r\n"};
  return files;
}

void lay_out_with_messages(const std::string& root) {
  reliability::lay_out(root);
  for (std::size_t i = 0; i < message_files().size(); ++i)
    std::ofstream(root + "/DOOR/sdmsg." + std::to_string(i + 1), std::ios::binary)
        << message_files()[i];
}

bool message_file_left(const std::string& root) {
  for (const char* dir : {"/KOLVA", "/DOOR"})
    for (const auto& e : fs::directory_iterator(root + dir))
      if (e.path().filename().string().rfind("sdmsg.", 0) == 0) return true;
  return false;
}

// Message i (from 0) still waits in its file, in the home or the door.
bool still_in_file(const std::string& root, std::size_t i) {
  for (const char* dir : {"/KOLVA/", "/DOOR/"}) {
    std::string path = root + dir + "sdmsg." + std::to_string(i + 1);
    if (fs::exists(path) && testsupport::read_text(path) == message_files()[i]) return true;
  }
  return false;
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

// Each of the three messages in the base once or twice, or not at all but
// still in its file; the messages from before still there, nothing
// unreadable.
std::string texts_problem(const std::string& root) {
  std::vector<std::string> texts = reliability::posted_texts(root);
  if (texts.size() < 3) return "the base lost its first messages";
  if (texts[0] != "Be nice.\0 \0The sysop\0"s || texts[1] != "Hello there\0"s ||
      texts[2] != "Hi John\0"s)
    return "the messages from before the run changed";
  for (const std::string& t : texts)
    if (t == "?") return "a header leads to no readable text";
  for (std::size_t i = 0; i < message_files().size(); ++i) {
    auto n = std::count(texts.begin(), texts.end(), body_of(message_files()[i]));
    if (n > 2 || (n == 0 && !still_in_file(root, i)))
      return "message " + std::to_string(i + 1) + " is in the base " + std::to_string(n) +
             " times" + (n == 0 ? " and in no file" : "");
  }
  return "";
}

// The crash at call k and the run after it; every problem found, as text.
// With `all_posted`, the run after the crash must also leave no message file.
struct PointResult {
  std::vector<std::string> problems;
  Leftovers left;
};

PointResult crash_and_recover(long k, bool all_posted) {
  PointResult result;
  std::vector<std::string>& problems = result.problems;
  testsupport::TempTree tree;
  const std::string& root = tree.path();
  lay_out_with_messages(root);
  Outcome crash =
      reliability::run_in_tree(root, {KOLVA_HARNESS, "--no-pause", "--crash-at", std::to_string(k)});
  if (crash.status != crash_status)
    problems.push_back("the harness did not crash: status " + std::to_string(crash.status));
  Leftovers left = leftovers(root);
  result.left = left;
  Check first = reliability::tbmsg_check(root);
  if (first.status != (left.unindexed ? 1 : 0))
    problems.push_back("check after the crash: status " + std::to_string(first.status) + " " +
                       first.json);
  if (left.orphan_text && !first.has("orphan_text"))
    problems.push_back("check after the crash names no orphan text: " + first.json);
  if (left.raised_only && !first.has("highest_above"))
    problems.push_back("check after the crash names no raised number: " + first.json);
  if (left.unindexed && !first.has("count_mismatch"))
    problems.push_back("check after the crash names no missing index record: " + first.json);

  std::size_t headers = reliability::posted_texts(root).size();
  Outcome second = reliability::run_in_tree(root, {KOLVA_PROGRAM});
  if (second.status != 0)
    problems.push_back("the run after the crash ended with " + std::to_string(second.status) +
                       ": " + second.out);
  if (all_posted && message_file_left(root))
    problems.push_back("a message file is left after the second run");
  std::string lost = texts_problem(root);
  if (!lost.empty()) problems.push_back(lost);
  Check last = reliability::tbmsg_check(root);
  if (last.status != 0 && last.status != 1)
    problems.push_back("check after the second run: status " + std::to_string(last.status));
  bool clean = !left.orphan_text && !left.raised_only && !left.unindexed;
  if (clean && last.status != 0) problems.push_back("a clean crash left a fault: " + last.json);
  if (left.orphan_text && !last.has("orphan_text"))
    problems.push_back("the orphan text is not named after the second run: " + last.json);
  bool posted_more = reliability::posted_texts(root).size() > headers;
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
long count_calls() {
  testsupport::TempTree tree;
  lay_out_with_messages(tree.path());
  Outcome clean = reliability::run_in_tree(tree.path(), {KOLVA_HARNESS, "--no-pause", "--count"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_FALSE(message_file_left(tree.path()));
  EXPECT_EQ(texts_problem(tree.path()), "");
  Check check = reliability::tbmsg_check(tree.path());
  EXPECT_EQ(check.status, 0) << check.json;
  return std::strtol(clean.err.c_str(), nullptr, 10);
}

// Runs every crash point 1 to `calls` on four threads; the failures are
// reported here, on the test's thread.
void crash_everywhere(long calls, bool all_posted) {
  std::vector<PointResult> results(static_cast<std::size_t>(calls) + 1);
  std::atomic<long> next{1};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (long k; (k = next++) <= calls;)
        results[static_cast<std::size_t>(k)] = crash_and_recover(k, all_posted);
    });
  for (std::thread& t : workers) t.join();
  int orphans = 0, raised = 0, unindexed = 0;
  for (long k = 1; k <= calls; ++k) {
    const PointResult& r = results[static_cast<std::size_t>(k)];
    for (const std::string& p : r.problems) ADD_FAILURE() << "crash at call " << k << ": " << p;
    orphans += r.left.orphan_text;
    raised += r.left.raised_only;
    unindexed += r.left.unindexed;
  }
  std::printf("left by the crashes: %d orphan texts, %d raised numbers, %d missing index records\n",
              orphans, raised, unindexed);
  // Crashes inside the posting must leave each kind at least once, or the
  // checks on tbmsg's findings above never ran.
  EXPECT_GT(orphans, 0);
  EXPECT_GT(raised, 0);
  EXPECT_GT(unindexed, 0);
}

TEST(Crash, EveryWriteCloseAndDeleteOfAThreeMessageRunLosesNothing) {
  long calls = count_calls();
  // Three messages take at least a write for each of their five records.
  ASSERT_GE(calls, 15) << "the harness counted too few calls";
  std::printf("crash points: %ld\n", calls);
  crash_everywhere(calls, false);

  // One past the last call is no crash at all.
  testsupport::TempTree tree;
  lay_out_with_messages(tree.path());
  Outcome past = reliability::run_in_tree(
      tree.path(), {KOLVA_HARNESS, "--no-pause", "--crash-at", std::to_string(calls + 1)});
  EXPECT_EQ(past.status, 0);
  EXPECT_FALSE(message_file_left(tree.path()));
}

// A crash after sdmsg.1 was deleted leaves sdmsg.2 and up behind a gap: the
// next run must post them all the same.
TEST(Crash, TheRunAfterACrashPostsEveryMessageLeft) {
  long calls = count_calls();
  ASSERT_GE(calls, 15);
  crash_everywhere(calls, true);
}

}  // namespace
