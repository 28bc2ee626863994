// Hostile and broken input, one table: bad configurations, strange message
// files, missing, short, read-only and locked BBS files, a full disk. Each
// run has a time limit; its status, the end of its output, which files
// changed and whether the message file stayed are checked against the case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/le.h"
#include "tests/support/body_rule.h"
#include "tests/reliability/reliability.h"
#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_HARNESS
#error "KOLVA_HARNESS must name the fault harness"
#endif

namespace {

namespace fs = std::filesystem;
namespace le = bbsdata::le;
using namespace std::string_literals;

using testsupport::posted_body;
using testsupport::Outcome;
using Paths = std::set<std::string>;

// Paths here are relative to the tree and have no leading slash, because run_case compares them as
// exact strings with the names of the changed files. The closing slash lets a file name follow
// directly.
const std::string mwork = "TRIBBS/MWORK/";
// Even with this empty set a run may touch the files in run_files, which run_case lets through in
// every case.
const Paths nothing;
// What a posting into conference 1 may change, and the message file it deletes.
const Paths posting = {"TRIBBS/SYSDAT1.DAT", mwork + "MCONF.DAT", mwork + "M0001.PTR",
                       mwork + "M0001.IDX", mwork + "M0001.TXT", mwork + "USERS.DAT",
                       mwork + "USERS.SUP", "KOLVA/sdmsg.1"};
// For cases where no user record can be updated: the user files are gone, or the index gives a
// number without a record, such as 0, 65535 or 4. A change to USERS.DAT or USERS.SUP then fails
// the case.
const Paths posting_without_users = {"TRIBBS/SYSDAT1.DAT", mwork + "MCONF.DAT",
                                     mwork + "M0001.PTR", mwork + "M0001.IDX",
                                     mwork + "M0001.TXT", "KOLVA/sdmsg.1"};
// The importer's own files: the passing ones the script normally deletes,
// and the journal of its batches.
const Paths run_files = {"KOLVA/kolva.bat", "KOLVA/kolva.11b", "KOLVA/kolva.jnl"};

// A range that a second process holds locked during the run.
struct HeldLock {
  // Opened for writing by hold(), so it must exist once the case's setup has run.
  std::string file;  // relative to the tree
  // Offset and length go straight into an fcntl lock. The range may reach past the end of the
  // file, so 1 << 20 also covers bytes that a run would append to a small file.
  off_t offset = 0;
  off_t length = 0;
};

// One row of the table. The rows are filled by position, so a new field belongs at the end or
// every row has to be edited. A row that expects no stored text and no lock ends in {}, {}.
struct Case {
  const char* name;
  std::function<void(const std::string& root)> setup;  // after the standard tree
  std::vector<std::string> options;                    // for the harness
  int status;
  // With status 1 this must be the very last bytes of standard output, so a row leaves out no
  // closing line end that the program prints. With status 0 it may stand anywhere.
  std::string out;  // the end of the output (status 1), or a part of it (0)
  // An upper limit, not a demand: a listed file that stays as it was does not fail the case.
  Paths may_change;
  // False also covers a message that was renamed, for example to sdmsg.1.noname, since only the
  // old name is looked up.
  bool kept;                          // KOLVA/sdmsg.1 is still there
  // Left empty, the stored texts are not looked at. When set, it is compared with the last text in
  // the base, NUL bytes included.
  std::optional<std::string> body;    // the text the posting stored
  std::optional<HeldLock> lock;
};

// Binary mode keeps CR LF, NUL and Ctrl-Z bytes as given. The stream is a temporary, so it is
// closed before put returns and the next step sees the whole file.
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The text is captured by value because the returned setup runs long after the parameter is gone.
std::function<void(const std::string&)> message(std::string text) {
  return [text](const std::string& root) { put(root + "/KOLVA/sdmsg.1", text); };
}

// Runs after lay_out, so it replaces the working kolva.cfg. A good message is put beside it, which
// leaves the configuration as the only thing a run can object to.
std::function<void(const std::string&)> config(std::string text) {
  return [text](const std::string& root) {
    put(root + "/KOLVA/sdmsg.1", "JOHN smith\r\nHello\r\n");
    put(root + "/KOLVA/kolva.cfg", text);
  };
}

// The standard message, and then `also` on the tree.
std::function<void(const std::string&)> with(std::function<void(const std::string&)> also) {
  // The message is written first, so `also` may still change or remove anything in the tree.
  return [also](const std::string& root) {
    put(root + "/KOLVA/sdmsg.1", "JOHN smith\r\nHello\r\n");
    also(root);
  };
}

// Also grows a file: resize_file fills the new part with zero bytes. The 200 MB message and the
// nearly 2 GiB TXT file are made this way without writing their bytes one by one.
void cut_to(const std::string& path, std::uintmax_t size) { fs::resize_file(path, size); }

// Rewrites every user number of both name indexes.
void renumber_users(const std::string& root, std::uint16_t number) {
  // Both indexes get the same number, so a name found through either one leads to the same user
  // record.
  for (const char* name : {"USERS.IDX", "ALIAS.IDX"}) {
    std::string path = root + "/" + mwork + name;
    sample::Bytes b = sample::read_bytes(path);
    // An entry is six bytes with the number in its last two. The test on at + 6 leaves a partial
    // tail alone: in 20 bytes the entries at 0, 6 and 12 are changed and the last two bytes stay.
    for (std::size_t at = 0; at + 6 <= b.size(); at += 6) le::store16(&b[at + 4], number);
    sample::write_bytes(path, b);
  }
}

// Puts the entries in the opposite order while the bytes inside each one stay as they are, so
// every name and number is still valid and only the sorting is broken.
void reverse_index(const std::string& root) {
  std::string path = root + "/" + mwork + "USERS.IDX";
  sample::Bytes b = sample::read_bytes(path);
  sample::Bytes r;
  // For 18 bytes this copies 12 to 17, then 6 to 11, then 0 to 5. The index is unsigned, so the
  // loop has to stop below 6, before the subtraction could wrap.
  for (std::size_t at = b.size(); at >= 6; at -= 6) r.insert(r.end(), b.begin() + at - 6, b.begin() + at);
  sample::write_bytes(path, r);
}

// A noise byte stream from a fixed seed.
std::string noise(std::size_t n, std::uint32_t seed) {
  // The same n and seed give the same bytes in every run, so a failure can be repeated.
  std::string s(n, '\0');
  for (char& c : s) {
    // Unsigned 32-bit arithmetic wraps by definition, which the generator relies on. Seed 7
    // becomes 3429651764 in the first step.
    seed = seed * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // 3429651764 >> 24 gives 204 as the first byte.
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Holds `lock` from a child process until the returned pid is killed.
pid_t hold(const std::string& root, const HeldLock& lock) {
  // The child reports through this pipe whether it has the lock. Without that answer the tested
  // program could start first and find the range free.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  std::string path = root + "/" + lock.file;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // There is no O_CREAT, so a wrong file name in a row ends as 'n' and does not add a file to
    // the tree.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl;
    // Open file description locks require l_pid to be 0, otherwise fcntl refuses the call.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = lock.offset;
    fl.l_len = lock.length;
    // F_OFD_SETLK fails at once where the range is taken and does not wait. The lock belongs to
    // the open file, so it lasts until the child's descriptor is closed, here by its death.
    char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    ::alarm(120);  // never outlives a lost parent for long
    // The child must stay alive with fd open, since leaving would drop the lock. It waits here
    // after an 'n' as well, until the parent kills it.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // Starts as a refusal, so a child that dies without a word counts as a failure. The parent has
  // closed its own write end by now, so the read then returns 0 and does not hang.
  char ok = 'n';
  if (::read(ready[0], &ok, 1) != 1 || ok != 'y') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The child is already killed and reaped at this point, so the caller gets -1 and has nothing
    // left to clean up.
    pid = -1;
  }
  ::close(ready[0]);
  return pid;
}

// The order matters: standard tree, the case's setup, snapshot, lock, run, comparison. Each case
// gets its own temporary tree, so no row can influence another.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  testsupport::TempTree tree;
  const std::string& root = tree.path();
  testsupport::lay_out(root);
  // Stays empty when there is no message or it is 16 MiB or larger, and the comparison of its
  // content further down is then skipped.
  std::string original;
  c.setup(root);
  std::string message_path = root + "/KOLVA/sdmsg.1";
  // The limit is 16777216 bytes: the 10 MB message is read, the one of 209715200 bytes is not.
  if (fs::exists(message_path) && fs::file_size(message_path) < (1u << 24))
    original = testsupport::read_text(message_path);
  // Taken after the setup, so the damage done on purpose does not count as a change made by the
  // run.
  testsupport::Snapshot before = testsupport::snapshot(root);
  pid_t holder = -1;
  if (c.lock) {
    holder = hold(root, *c.lock);
    // A fatal assertion returns from run_case. Without the lock the run would succeed and its
    // result would say nothing about this case.
    ASSERT_GT(holder, 0) << "the second process could not take its lock";
  }
  // The case's options follow the harness's own, and run_in_tree starts it all under its default
  // time limit.
  std::vector<std::string> argv = {KOLVA_HARNESS, "--no-pause"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  Outcome o = testsupport::run_in_tree(root, argv);
  if (holder > 0) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  EXPECT_FALSE(o.timed_out);
  // A run killed by a signal has status -1, which no row expects, so a crash fails here even
  // though timed_out is false.
  EXPECT_EQ(o.status, c.status) << o.out;
  if (c.status == 0) {
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    // A run that ends with status 0 must also have reached its closing line, even where the
    // message was set aside and not posted.
    EXPECT_NE(o.out.find("Kolva Compete!!"), std::string::npos) << o.out;
  } else {
    // "@ROOT@" in a text stands for the tree's own path.
    std::string out = c.out;
    // Only the first mark is replaced, and 6 is its length. The path is not known until the tree
    // exists, so the table cannot hold it.
    if (std::size_t at = out.find("@ROOT@"); at != std::string::npos) out.replace(at, 6, root);
    // The size is tested first because the subtraction after it would wrap for an output shorter
    // than the expected text.
    EXPECT_TRUE(o.out.size() >= out.size() &&
                o.out.compare(o.out.size() - out.size(), out.size(), out) == 0)
        << "output ends: " << o.out.substr(o.out.size() > 200 ? o.out.size() - 200 : 0);
  }
  // Each file outside both sets is reported by itself and the loop goes on, so one run shows all
  // unexpected changes.
  for (const std::string& path : testsupport::changed(before, testsupport::snapshot(root)))
    if (c.may_change.count(path) == 0 && run_files.count(path) == 0)
      ADD_FAILURE() << path << " changed";
  EXPECT_EQ(fs::exists(message_path), c.kept);
  // A message that stays must also keep its bytes, so that a later run can still post it.
  if (c.kept && !original.empty()) {
    EXPECT_EQ(testsupport::read_text(message_path), original);
  }
  if (c.body) {
    std::vector<std::string> texts = testsupport::posted_texts(root);
    // Guards back() below, which must not be called on an empty vector.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), *c.body);
  }
}

// Each row adds the number as the program prints it, which may differ from the one in kolva.cfg:
// 4294967297 is reported as 32767 and -65535 as -32768.
const std::string failed_cfg = "Invalid conference number: ";
// Ends just before the count, so a row adds "0" for an empty file or "4" for four words.
const std::string five_words =
    "kolva.cfg needs five words (first and last name, home and door directory, conference "
    "number); it has ";
// The s suffix keeps the NUL bytes, where a plain literal would end at the first. Each CR LF of
// the message is stored as one NUL: 10 + 1 + 5 + 1 = 17 bytes.
const std::string hello_body = "JOHN smith\0Hello\0"s;

// The disk-full and lock rows depend on the order of the writes: TXT, MCONF.DAT, PTR, IDX,
// USERS.DAT, USERS.SUP. The text takes 21 bytes and MCONF.DAT 256, so a limit of 31 stops 10 bytes
// into MCONF.DAT and 377 stops 100 bytes into the header. If the order or a size changes, these
// rows must change too.
std::vector<Case> cases() {
  std::string ten_mb = "JOHN smith " + std::string(10u << 20, 'x');
  std::string noisy = noise(65536, 7);
  // Its row expects a line to end at its first NUL, so "ab\0cd" is stored as "ab", and the line
  // that holds just a NUL is stored as a single space.
  std::string nul_file = "JOHN smith\r\nab\0cd\r\n\0\r\nend\r\n"s;
  // The screen is expected to show 19 characters of each word, while the stored text is checked
  // against the whole message.
  std::string words = std::string(200, 'a') + " " + std::string(200, 'b') + "\r\nhi\r\n";
  return {
      // kolva.cfg
      {"no kolva.cfg", with([](const std::string& r) { fs::remove(r + "/KOLVA/kolva.cfg"); }), {}, 1, "ERROR 1ST OPEN", nothing, true, {}, {}},
      {"empty kolva.cfg", config(""), {}, 1, five_words + "0", nothing, true, {}, {}},
      {"garbled kolva.cfg", config("\xff\xfe\x00\x01junk\x80 \x1b[2J\x7f \x90\x91\x92 \xa0\xa1 9z\x02"s),
       {}, 1, "Home directory not found: \x90\x91\x92 (looked in @ROOT@/KOLVA/\x90\x91\x92)", nothing, true, {}, {}},
      {"four words only", config("bob SMITH C:\\KOLVA C:\\DOOR\r\n"), {}, 1, five_words + "4",
       nothing, true, {}, {}},
      {"a word for the number", config("bob SMITH C:\\KOLVA C:\\DOOR one\r\n"), {}, 1,
       "Conference number in kolva.cfg is not a number: one", nothing, true, {}, {}},
      {"conference 0", config("bob SMITH C:\\KOLVA C:\\DOOR 0\r\n"), {}, 1, failed_cfg + "0",
       nothing, true, {}, {}},
      {"conference -1", config("bob SMITH C:\\KOLVA C:\\DOOR -1\r\n"), {}, 1, failed_cfg + "-1",
       nothing, true, {}, {}},
      {"conference past MCONF.DAT", config("bob SMITH C:\\KOLVA C:\\DOOR 3\r\n"), {}, 1,
       failed_cfg + "3 (MCONF.DAT holds 2 conferences)", nothing, true, {}, {}},
      {"conference beyond 16 bits", config("bob SMITH C:\\KOLVA C:\\DOOR 4294967297\r\n"), {}, 1,
       failed_cfg + "32767 (MCONF.DAT holds 2 conferences)", nothing, true, {}, {}},
      {"conference -65535", config("bob SMITH C:\\KOLVA C:\\DOOR -65535\r\n"), {}, 1,
       failed_cfg + "-32768", nothing, true, {}, {}},
      {"overlong words in kolva.cfg",
       config(std::string(40, 'b') + " " + std::string(40, 's') + " C:\\KOLVA C:\\DOOR 1\r\n"), {},
       0, "\n sdmsg.1 Send to: JOHN smith", posting, false, hello_body, {}},
      // the message file
      {"200 MB without whitespace",
       [](const std::string& root) {
         // An empty file grown to 209715200 zero bytes holds no blank and no line end, so the
         // program meets one endless word.
         put(root + "/KOLVA/sdmsg.1", "");
         cut_to(root + "/KOLVA/sdmsg.1", 200u << 20);
       },
       {}, 0, "\n sdmsg.1 not posted, its name line holds one name: kept as sdmsg.1.noname",
       {"KOLVA/sdmsg.1", "KOLVA/sdmsg.1.noname"}, false, {}, {}},
      {"10 MB line without a line end", message(ten_mb), {}, 0,
       "\n sdmsg.1 Send to: JOHN smith", posting, false, posted_body(ten_mb), {}},
      {"NUL bytes", message(nul_file), {}, 0, "\n sdmsg.1 Send to: JOHN smith", posting, false,
       "JOHN smith\0ab\0 \0end\0"s, {}},
      {"Ctrl-Z first", message("\x1aJOHN smith\r\nHello\r\n"), {}, 0,
       "\n sdmsg.1 not posted, it is empty: kept as sdmsg.1.empty",
       {"KOLVA/sdmsg.1", "KOLVA/sdmsg.1.empty"}, false, {}, {}},
      {"one word on the name line", message("mary\r\nhello world\r\n"), {}, 0,
       "\n sdmsg.1 not posted, its name line holds one name: kept as sdmsg.1.noname",
       {"KOLVA/sdmsg.1", "KOLVA/sdmsg.1.noname"}, false, {}, {}},
      {"binary noise", message(noisy), {}, 0, "\n sdmsg.1 Send to: ", posting, false,
       posted_body(noisy), {}},
      {"control bytes in the names", message("JO\x01HN\x07 sm\x1bith\r\nHi\r\n"), {}, 0,
       "\n sdmsg.1 Send to: JO?HN? sm?ith", posting, false, "JO\x01HN\x07 sm\x1bith\0Hi\0"s, {}},
      {"200-character words", message(words), {}, 0,
       "\n sdmsg.1 Send to: " + std::string(19, 'a') + " " + std::string(19, 'b'), posting, false,
       posted_body(words), {}},
      // missing, short and unwritable BBS files
      {"no SYSDAT2.DAT", with([](const std::string& r) { fs::remove(r + "/KOLVA/SYSDAT2.DAT"); }),
       {}, 1, "Unable to open: SYSDAT2.DAT", nothing, true, {}, {}},
      {"no SYSDAT1.DAT", with([](const std::string& r) { fs::remove(r + "/TRIBBS/SYSDAT1.DAT"); }),
       {}, 1, "Unable to open: SYSDAT1.DAT", nothing, true, {}, {}},
      {"no MWORK", with([](const std::string& r) { fs::remove_all(r + "/TRIBBS/MWORK"); }), {}, 1,
       "Unable to open: MCONF.DAT", nothing, true, {}, {}},
      // a missing file is never made by a run that fails, nor one the posting only reads
      {"no MCONF.DAT", with([](const std::string& r) { fs::remove(r + "/" + mwork + "MCONF.DAT"); }),
       {}, 1, "Unable to open: MCONF.DAT", nothing, true, {}, {}},
      {"no USERS.IDX", with([](const std::string& r) { fs::remove(r + "/" + mwork + "USERS.IDX"); }),
       {}, 1, "Unable to open: USERS.IDX", nothing, true, {}, {}},
      {"no USERS.DAT, USERS.SUP and FAREA.DAT",
       with([](const std::string& r) {
         // None of the three may be made again by the posting, since posting_without_users does
         // not list them.
         for (const char* name : {"USERS.DAT", "USERS.SUP", "FAREA.DAT"}) fs::remove(r + "/" + mwork + name);
       }),
       {}, 0, "\n sdmsg.1 Send to: JOHN smith", posting_without_users, false, hello_body, {}},
      {"SYSDAT2.DAT of 100 bytes", with([](const std::string& r) { cut_to(r + "/KOLVA/SYSDAT2.DAT", 100); }),
       {}, 1, "Disk read error: SYSDAT2.DAT", nothing, true, {}, {}},
      {"SYSDAT1.DAT of 100 bytes", with([](const std::string& r) { cut_to(r + "/TRIBBS/SYSDAT1.DAT", 100); }),
       {}, 1, "Disk read error: SYSDAT1.DAT", nothing, true, {}, {}},
      {"MCONF.DAT shorter than a record",
       with([](const std::string& r) { cut_to(r + "/" + mwork + "MCONF.DAT", 100); }), {}, 1,
       failed_cfg + "1 (MCONF.DAT holds 0 conferences)", nothing, true, {}, {}},
      {"truncated records",
       with([](const std::string& r) {
         // One whole record of 256 bytes is left, enough for conference 1, and the second is cut
         // after 100.
         cut_to(r + "/" + mwork + "MCONF.DAT", 256 + 100);
         // Two whole headers of 239 bytes and 100 bytes of a third, 578 in all.
         cut_to(r + "/" + mwork + "M0001.PTR", 2 * 239 + 100);
         cut_to(r + "/" + mwork + "M0001.IDX", 2 * 16 + 5);
         // Two whole user records and 10 bytes of a third. The row still expects the message to be
         // posted in full.
         cut_to(r + "/" + mwork + "USERS.DAT", 2 * 256 + 10);
       }),
       {}, 0, "\n sdmsg.1 Send to: JOHN smith", posting, false, hello_body, {}},
      {"read-only MWORK", with([](const std::string&) {}), {"--read-only", "\\MWORK\\"}, 1,
       "Unable to open: MCONF.DAT", nothing, true, {}, {}},
      {"read-only SYSDAT1.DAT", with([](const std::string&) {}), {"--read-only", "SYSDAT1.DAT"}, 1,
       "Unable to open: SYSDAT1.DAT", nothing, true, {}, {}},
      {"TXT file denied", with([](const std::string&) {}), {"--deny-open", "M0001.TXT"}, 1,
       "Unable to open: Conference TXT file", nothing, true, {}, {}},
      {"PTR file denied", with([](const std::string&) {}), {"--deny-open", "M0001.PTR"}, 1,
       "Unable to open: Conference PTR file", nothing, true, {}, {}},
      // a conference without room for one more message
      {"highest message number 2147483647",
       with([](const std::string& r) {
         sample::Bbs bbs = sample::standard_bbs();
         // The largest signed 32-bit value, so the next message would have no number. Index 0 is
         // the conference that kolva.cfg calls 1.
         bbs.conferences[0].highest = 2147483647;
         sample::write_bytes(r + "/" + mwork + "MCONF.DAT", sample::mconf_image(bbs));
       }),
       {}, 1, "Conference 1 is full: it has reached message number 2147483647", nothing, true, {},
       {}},
      {"32768 headers", with([](const std::string& r) { cut_to(r + "/" + mwork + "M0001.PTR", 32768u * 239); }),
       {}, 1, "Conference 1 is full: M0001.PTR holds 32768 messages", nothing, true, {}, {}},
      {"a TXT file at 2 GiB", with([](const std::string& r) { cut_to(r + "/" + mwork + "M0001.TXT", 2147483647u - 10); }),
       {}, 1, "Conference 1 is full: M0001.TXT cannot grow past 2147483647 bytes", nothing, true,
       {}, {}},
      // the user indexes
      {"USERS.IDX out of order", with(reverse_index), {}, 0, "\n sdmsg.1 Send to: JOHN smith",
       posting, false, hello_body, {}},
      {"user number 0", with([](const std::string& r) { renumber_users(r, 0); }), {}, 0,
       "\n sdmsg.1 Send to: JOHN smith", posting_without_users, false, hello_body, {}},
      {"user number 65535", with([](const std::string& r) { renumber_users(r, 65535); }), {}, 0,
       "\n sdmsg.1 Send to: JOHN smith", posting_without_users, false, hello_body, {}},
      {"user number beyond USERS.DAT", with([](const std::string& r) { renumber_users(r, 4); }),
       {}, 0, "\n sdmsg.1 Send to: JOHN smith", posting_without_users, false, hello_body, {}},
      // a full disk
      {"disk full at the first byte", with([](const std::string&) {}), {"--disk-full-after", "0"},
       1, "Disk write error: Conference TXT file", nothing, true, {}, {}},
      {"disk full inside the text head", with([](const std::string&) {}),
       {"--disk-full-after", "3"}, 1, "Disk write error: Conference TXT file",
       {mwork + "M0001.TXT"}, true, {}, {}},
      {"disk full at MCONF.DAT", with([](const std::string&) {}), {"--disk-full-after", "31"}, 1,
       "Disk write error: MCONF.DAT", {mwork + "M0001.TXT", mwork + "MCONF.DAT"}, true, {}, {}},
      {"disk full at the header", with([](const std::string&) {}),
       {"--disk-full-after", std::to_string(21 + 256 + 100)}, 1,
       "Disk write error: Conference PTR file",
       {mwork + "M0001.TXT", mwork + "MCONF.DAT", mwork + "M0001.PTR"}, true, {}, {}},
      // ranges another process keeps locked
      {"SYSDAT1.DAT locked", with([](const std::string&) {}), {}, 1,
       "Record locked by another program: SYSDAT1.DAT", nothing, true, {},
       HeldLock{"TRIBBS/SYSDAT1.DAT", 0, 256}},
      {"MCONF.DAT record locked", with([](const std::string&) {}), {}, 1,
       "Record locked by another program: MCONF.DAT", nothing, true, {},
       HeldLock{mwork + "MCONF.DAT", 0, 256}},
      {"end of the TXT file locked", with([](const std::string&) {}), {}, 1,
       "Record locked by another program: Conference TXT file", nothing, true, {},
       HeldLock{mwork + "M0001.TXT", 0, 1 << 20}},
      // once its header is written a message is posted, whatever fails after
      {"IDX file locked", with([](const std::string&) {}), {}, 1,
       "Message posted but not finished: sdmsg.1 (number 42)\n"
       "Record locked by another program: Conference IDX file",
       {mwork + "MCONF.DAT", mwork + "M0001.PTR", mwork + "M0001.TXT", "KOLVA/sdmsg.1"}, false,
       hello_body, HeldLock{mwork + "M0001.IDX", 0, 1 << 20}},
      {"USERS.DAT locked", with([](const std::string&) {}), {}, 1,
       "Message posted but not finished: sdmsg.1 (number 42)\n"
       "Record locked by another program: USERS.DAT",
       {mwork + "MCONF.DAT", mwork + "M0001.PTR", mwork + "M0001.IDX", mwork + "M0001.TXT",
        "KOLVA/sdmsg.1"},
       false, hello_body, HeldLock{mwork + "USERS.DAT", 0, 1 << 20}},
      {"USERS.SUP locked", with([](const std::string&) {}), {}, 1,
       "Message posted but not finished: sdmsg.1 (number 42)\n"
       "Record locked by another program: USERS.SUP",
       {mwork + "MCONF.DAT", mwork + "M0001.PTR", mwork + "M0001.IDX", mwork + "M0001.TXT",
        mwork + "USERS.DAT", "KOLVA/sdmsg.1"},
       false, hello_body, HeldLock{mwork + "USERS.SUP", 0, 1 << 20}},
  };
}

TEST(Hostile, EveryBadInputEndsAsItsCaseSays) {
  std::vector<Case> all = cases();
  // A fatal assertion leaves only run_case, so the remaining rows are still tried, and the trace
  // names the row that failed.
  for (const Case& c : all) run_case(c);
  std::printf("bad inputs tried: %zu\n", all.size());
}

// A main directory of more than 80 characters would be cut to another tree.
TEST(Hostile, TooLongBbsDirectoryIsRefused) {
  Case c{"main_directory of 90 characters",
         with([](const std::string& r) {
           sample::Bbs bbs = sample::standard_bbs();
           // "C:\\" is three characters, so the directory has 3 + 87 = 90.
           bbs.main_directory = "C:\\" + std::string(87, 'D');
           sample::write_bytes(r + "/KOLVA/SYSDAT2.DAT", sample::sysdat2_image(bbs));
         }),
         {}, 1, "BBS directory too long in SYSDAT2.DAT", nothing, true, {}, {}};
  run_case(c);
}

}  // namespace
