// One input through the whole import run, for the run's fuzz target and the
// generated runs of the tests: the input gives kolva.cfg and up to four
// message files, the run goes in-process on a fresh sample BBS in a
// temporary tree, and what it posted is checked against the rules of the
// body and the names worked out apart from its code.
//
// Input: parts separated by "\n=====\n"; the first is kolva.cfg, the next are
// sdmsg.1, sdmsg.2, ... The collection is not run (the command interpreter
// is replaced), so the message files lie in the home directory. One
// importer posts every input, as a watcher would. A setup the checks refuse
// must end the run before its collection; after that, any raised failure
// other than a refused conference number is a finding, and so is any
// difference from what the rules predict: both abort.
#include "tests/support/import_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "run/importer.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "tests/support/body_rule.h"
#include "tests/support/fake_platform.h"
#include "tools/sample/tree.h"

namespace {

namespace fs = std::filesystem;
namespace le = bbsdata::le;

constexpr std::size_t max_messages = 4;
// A header's text fields, by their documented offsets and widths (the NUL
// included): date and time, sender, recipient.
constexpr std::size_t date_time_at = 0, date_time_width = 15;
constexpr std::size_t from_at = 15, from_width = 31;
constexpr std::size_t to_at = 46, to_width = 31;
// The characters a name field holds.
constexpr std::size_t name_characters = from_width - 1;
const std::string delimiter = "\n=====\n";

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "run_fuzz finding: %s\n", what.c_str());
  std::abort();
}

struct Tree {
  std::string root;
  std::string home;
};

// Made on first use and never destroyed, so the exit handler that removes
// it may still read it.
const Tree& tree() {
  static const Tree* t = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/kolva-run-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) finding("no temporary directory");
    const Tree* made = new Tree{buf.data(), std::string(buf.data()) + "/KOLVA"};
    ::setenv("DOS_DRIVE_C", made->root.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(tree().root, ec);
    });
    return made;
  }();
  return *t;
}

std::vector<std::string> split(const std::string& input) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (parts.size() <= max_messages) {
    std::size_t next = input.find(delimiter, at);
    if (next == std::string::npos || parts.size() == max_messages) {
      parts.push_back(input.substr(at));
      break;
    }
    parts.push_back(input.substr(at, next - at));
    at = next + delimiter.size();
  }
  return parts;
}

sample::Bytes file(const std::string& relative) {
  std::string path = tree().root + "/" + relative;
  return fs::exists(path) ? sample::read_bytes(path) : sample::Bytes{};
}

struct Base {
  sample::Bytes sysdat1, mconf, ptr, idx, txt, users, sup;
};

// The files of conference c (1 or 2) and the ones every posting changes.
Base base_now(int c) {
  std::string m = "TRIBBS/MWORK/M000" + std::to_string(c);
  return {file("TRIBBS/SYSDAT1.DAT"), file("TRIBBS/MWORK/MCONF.DAT"), file(m + ".PTR"),
          file(m + ".IDX"),           file(m + ".TXT"),               file("TRIBBS/MWORK/USERS.DAT"),
          file("TRIBBS/MWORK/USERS.SUP")};
}

// kolva.cfg as a DOS text, without the byte-order mark that Windows editors
// put before the first word.
std::string config_text(const std::string& cfg) {
  std::string text = testsupport::dos_text(cfg);
  std::size_t at = 0;
  while (at < text.size() && testsupport::is_space(text[at])) ++at;
  if (text.compare(at, 3, "\xEF\xBB\xBF") == 0) text.erase(0, at + 3);
  return text;
}

// The conference number kolva.cfg gives: the fifth word, cut to 19
// characters, read as a decimal number with a sign and held within 16 bits;
// 0 when it is missing or does not start as a number.
int conference_of(const std::string& cfg) {
  std::vector<std::string> words = testsupport::first_words(config_text(cfg), 5);
  if (words.size() < 5) return 0;
  const char* p = words[4].c_str();
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return 0;
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = std::min(n * 10 + (*p - '0'), 100000L);
  if (negative) n = -n;
  return static_cast<int>(std::max(-32768L, std::min(32767L, n)));
}

// The words of kolva.cfg as the checks see them: whole, from the DOS text,
// a byte-order mark before the first word skipped.
std::vector<std::string> whole_words(const std::string& cfg) {
  std::string text = config_text(cfg);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < 5) {
    while (at < text.size() && testsupport::is_space(text[at])) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !testsupport::is_space(text[end])) ++end;
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Where a directory word leads, as components under the tree's root ("KOLVA"
// for the home directory); "?" for anywhere outside the tree.
std::string leads_to(const std::string& word) {
  std::vector<std::string> at = {"KOLVA"};  // relative to the home directory
  std::string rest = word;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'c' && rest[0] != 'C') return "?";  // only C: is mapped
    at.clear();
    rest.erase(0, 2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    return "?";  // the host's root
  }
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find_first_of("\\/", i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    for (char& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (part == "..") {
      if (at.empty()) return "?";
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    i = j + 1;
  }
  std::string path;
  for (const std::string& p : at) path += "/" + p;
  return path;
}

// Whether the checks before the collection refuse the configuration: too
// few words, no conference number of 1 or more, a home directory that is
// not the current one, a door directory that is not DOOR, a directory of
// more than 19 characters or with an operator character.
bool setup_refused(const std::string& cfg) {
  std::vector<std::string> words = whole_words(cfg);
  if (words.size() < 5 || conference_of(cfg) < 1) return true;
  for (const std::string& dir : {words[2], words[3]}) {
    if (dir.size() > 19) return true;
    for (unsigned char c : dir)
      if (c < 0x20 || c == 0x7F || std::strchr("<>|&%^\"", c) != nullptr) return true;
  }
  return leads_to(words[2]) != "/KOLVA" || leads_to(words[3]) != "/DOOR";
}

bool same(const Base& a, const Base& b) {
  return a.sysdat1 == b.sysdat1 && a.mconf == b.mconf && a.ptr == b.ptr && a.idx == b.idx &&
         a.txt == b.txt && a.users == b.users && a.sup == b.sup;
}

std::string field(const sample::Bytes& b, std::size_t at, std::size_t width) {
  std::string s(reinterpret_cast<const char*>(&b[at]), width);
  s.resize(std::strlen(s.c_str()));
  return s;
}

std::string stored_text(const sample::Bytes& txt, std::uint32_t at) {
  if (std::uint64_t{at} + 4 > txt.size()) finding("text offset past the TXT file");
  std::uint16_t length = le::load16(&txt[at]);
  std::uint16_t flag = le::load16(&txt[at + 2]);
  if (std::uint64_t{at} + 4 + length > txt.size()) finding("text entry past the TXT file");
  if (flag == 0) return std::string(reinterpret_cast<const char*>(&txt[at + 4]), length);
  if (flag != 1) finding("compressed flag neither 0 nor 1");
  std::vector<std::uint8_t> work(codec::expand_work_size);
  std::vector<std::uint8_t> plain(codec::expand_destination_size);
  codec::Result r = codec::expand(&txt[at + 4], length, plain.data(), plain.size(), work.data(),
                                  work.size());
  if (r.status != codec::Status::ok) finding("compressed text runs into the expander's limit");
  return std::string(reinterpret_cast<const char*>(plain.data()), r.length);
}

std::string cut(const std::string& s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }

// The message numbered `number` at record r (from 0) must hold what the rules
// make of its file, from the sysop and to the recipient given.
void check_record(const Base& after, std::size_t r, std::int32_t number, const std::string& from,
                  const std::string& to, const std::string& message) {
  const sample::Bytes& p = after.ptr;
  std::size_t at = r * 239;
  if (static_cast<std::int32_t>(le::load32(&p[at + 150])) != number) finding("header number");
  std::string stored_from = field(p, at + from_at, from_width);
  std::string stored_to = field(p, at + to_at, to_width);
  if (stored_from != from) finding("from_name " + stored_from + " for " + from);
  if (stored_to != to) finding("to_name " + stored_to + " for " + to);
  if (field(p, at + date_time_at, date_time_width) != "03/05/24 09:07") finding("date_time");
  const sample::Bytes& x = after.idx;
  std::size_t xi = r * 16;
  if (le::load32(&x[xi]) != sample::crc32(from) || le::load32(&x[xi + 4]) != sample::crc32(to))
    finding("index hashes");
  if (static_cast<std::int32_t>(le::load32(&x[xi + 8])) != number) finding("index number");
  if (stored_text(after.txt, le::load32(&p[at + 146])) !=
      testsupport::posted_body(message))
    finding("stored body");
}

// `collections`: how often the run started kolva.bat.
void check_run(const std::vector<std::string>& parts, int conference, const Base& before,
               bool reported, int status, const std::string& report, int collections) {
  const std::string& home = tree().home;
  std::size_t given = parts.size() - 1;
  // Gone from the front: posted, or, without a recipient, set aside whole.
  std::size_t gone = 0;
  std::size_t posted = 0;
  while (gone < given && !fs::exists(home + "/sdmsg." + std::to_string(gone + 1))) {
    int names = testsupport::names_on_one_line(parts[gone + 1]);
    if (names < 2) {
      std::string aside = home + "/sdmsg." + std::to_string(gone + 1) + (names == 0 ? ".empty" : ".noname");
      const std::string& file = parts[gone + 1];
      if (!fs::exists(aside) || sample::read_bytes(aside) != sample::Bytes(file.begin(), file.end()))
        finding("a file without a recipient was not set aside whole");
    } else {
      ++posted;
    }
    ++gone;
  }
  for (std::size_t i = gone; i < given; ++i)
    if (!fs::exists(home + "/sdmsg." + std::to_string(i + 1))) finding("a message file vanished");
  Base after = base_now(conference < 1 || conference > 2 ? 1 : conference);
  if (setup_refused(parts[0])) {
    if (!reported || status != 1) finding("a setup the checks refuse was not refused");
    if (collections != 0) finding("a setup the checks refuse ran its collection: " + report);
    if (posted != 0 || !same(before, after)) finding("a refused setup changed the base");
    return;
  }
  // The conference is looked up when a message is posted: files set aside
  // for want of a recipient go by without it.
  bool reaches_posting = false;
  for (std::size_t i = 1; i <= given; ++i)
    if (testsupport::names_on_one_line(parts[i]) >= 2) reaches_posting = true;
  bool refused = reaches_posting && conference > 2;
  if (reported != refused) finding(reported ? "report: " + report : "a bad conference was taken");
  if (reported) {
    if (report != "Invalid conference number: " + std::to_string(conference) +
                      " (MCONF.DAT holds 2 conferences)")
      finding("report: " + report);
    if (status != 1) finding("status " + std::to_string(status) + " after " + report);
    if (posted != 0 || !same(before, after)) finding("a refused run changed the base");
    return;
  }
  if (gone != given) finding("a message was left though the run went through");
  if (posted == 0) {
    if (!same(before, after)) finding("a run that posted nothing changed the base");
    return;
  }
  if (after.ptr.size() != before.ptr.size() + 239 * posted ||
      after.idx.size() != before.idx.size() + 16 * posted)
    finding("header or index count");
  std::size_t at = static_cast<std::size_t>(conference - 1) * 256 + 102;
  std::int32_t highest = static_cast<std::int32_t>(le::load32(&before.mconf[at]));
  if (static_cast<std::int32_t>(le::load32(&after.mconf[at])) !=
      highest + static_cast<std::int32_t>(posted))
    finding("highest message number " + std::to_string(le::load32(&after.mconf[at])) + " after " +
            std::to_string(highest) + " and " + std::to_string(posted) + " postings");
  if (le::load16(&after.sysdat1[99]) != static_cast<std::uint16_t>(le::load16(&before.sysdat1[99]) + posted))
    finding("system message count");
  std::vector<std::string> sysop = testsupport::first_words(config_text(parts[0]), 2);
  sysop.resize(2);
  std::string from = testsupport::stored_name(
      cut(testsupport::capitalized(sysop[0]) + " " + testsupport::capitalized(sysop[1]), name_characters));
  std::size_t r = 0;  // the posted ones, in order
  for (std::size_t i = 0; i < gone; ++i) {
    if (testsupport::names_on_one_line(parts[i + 1]) < 2) continue;
    std::vector<std::string> names = testsupport::first_words(parts[i + 1], 2);
    std::string to = names[0] + " " + names[1];
    std::size_t a = to.find_first_not_of(' ');
    to = a == std::string::npos ? "" : to.substr(a, to.find_last_not_of(' ') - a + 1);
    check_record(after, before.ptr.size() / 239 + r, highest + static_cast<std::int32_t>(r) + 1,
                 from, testsupport::stored_name(cut(testsupport::capitalized(to), name_characters)), parts[i + 1]);
    ++r;
  }
}

}  // namespace

void testsupport::import_and_check(const std::uint8_t* data, std::size_t size) {
  const Tree& t = tree();
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts = split(input);
  std::error_code ec;
  fs::remove_all(t.root + "/TRIBBS", ec);
  fs::remove_all(t.home, ec);
  sample::write_bbs(t.root + "/TRIBBS", t.home, sample::standard_bbs());
  fs::create_directories(t.root + "/DOOR");
  sample::write_bytes(t.home + "/kolva.cfg", sample::Bytes(parts[0].begin(), parts[0].end()));
  for (std::size_t i = 1; i < parts.size(); ++i)
    sample::write_bytes(t.home + "/sdmsg." + std::to_string(i),
                        sample::Bytes(parts[i].begin(), parts[i].end()));
  int conference = conference_of(parts[0]);
  Base before = base_now(conference < 1 || conference > 2 ? 1 : conference);

  // Every input is one more import of the same importer.
  static run::TribbsPoster poster;
  static run::ScreenReporter screen(stdout);
  static run::Importer importer(poster, screen);
  // Commands the run gave (only kolva.bat matters here); no pause takes
  // time; the clock stands still.
  int collections = 0;
  install_hooks();
  hooks.run_command = [&](const char* command) -> std::optional<int> {
    if (std::strcmp(command, "kolva.bat") == 0) ++collections;
    return 0;
  };
  hooks.pause_ms = [](unsigned) -> std::optional<std::monostate> { return std::monostate{}; };
  hooks.local_time = []() -> std::optional<platform::LocalTime> {
    return platform::LocalTime{2024, 3, 5, 9, 7, 45};
  };
  fs::path previous = fs::current_path();
  fs::current_path(t.home);
  // The run's screens go nowhere; a replay's own lines still show.
  std::fflush(stdout);
  int saved_out = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::close(null);
  bool reported = false;
  std::string report;
  int status = 0;
  try {
    importer.run();
  } catch (const kolva::Error& e) {
    reported = true;
    report = e.text();
    status = e.status();
  }
  std::fflush(stdout);
  ::dup2(saved_out, 1);
  ::close(saved_out);
  fs::current_path(previous);
  remove_hooks();
  check_run(parts, conference, before, reported, status, report, collections);
}
