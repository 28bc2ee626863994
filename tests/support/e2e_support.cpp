/*
 * Gives end-to-end tests their expected values and a way to read back what a run left behind. Some
 * helpers build or reshape text: the screens, a sample report, message bodies and output lines.
 * Others list directories or compare two snapshots of a tree. The message base is read through
 * Conference1, which loads the header and text files once; posted_texts and read_base both walk
 * its records and follow each header's offset into the text file.
 */
#include "tests/support/e2e_support.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <regex>

#include "bbsdata/le.h"
#include "bbsdata/records.h"
#include "codec/text_codec.h"
#include "tests/support/bbs_image.h"
#include "tools/sample/tree.h"

namespace runtest {

namespace fs = std::filesystem;
namespace le = bbsdata::le;

// Cursor save and restore pairs split words, as in "o" and "nly", so a search for "TriBBS only"
// finds nothing here; compare the whole sequence.
const char* const banner_screen =
    "\x1b[?7h\x1b[1;1H\x1b[2;1H\x1b[3;1H\x1b[40m\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[7;1H"
    "\x1b[8;1H\x1b[0m\x1b[24C\x1b[1;35mKolva \x1b[s\x1b[uTilebury SD-Message Importer"
    "\x1b[9;1H\x1b[10;1H\x1b[11;1H\x1b[28C\x1b[s\x1b[u\x1b[34mFor Use with TriBBS o\x1b[s"
    "\x1b[unly\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[s\x1b[u\x1b[30C\x1b[31mFrom: \x1b[0mPellmoor Sh"
    "\x1b[s\x1b[uareware\x1b[15;1H";
const char* const no_files_screen =
    "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[40m"
    "\x1b[6;1H\x1b[0;1m\x1b[29C\x1b[33mNo Sdmsg.* Files Found."
    "\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mReturning to TriBBS"
    "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H"
    "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H";
const char* const completion_screen =
    "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[31C\x1b[40m\x1b[s"
    "\x1b[u\x1b[0;1;33mKolva Compete!!\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mR\x1b[s"
    "\x1b[ueturning to TriBBS\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H"
    "\x1b[15;1H\x1b[16;1H\x1b[17;1H\x1b[18;1H\x1b[19;1H\x1b[20;1H\x1b[21;1H\x1b[22;1H"
    "\x1b[23;1H\x1b[0m\x1b[255D";

std::string minute_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm = *std::localtime(&t);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M", &tm);
  return text;
}

// The turn digit cycles through 0 to 8, so the 40 lines are all 36 bytes long; with the 16-byte
// name line the text has 1456 bytes.
std::string report_text() {
  std::string s = "mary-ann JONES\r\n";
  for (int i = 0; i < 40; ++i) s += "Turn " + std::to_string(i % 9) + ": your fleet holds the ring.\r\n";
  return s;
}

// For example "a\r\n\r\nb" becomes "a", NUL, " ", NUL, "b", NUL: the last line gets its NUL even
// without a line end.
std::string body_of(const std::string& dos_text) {
  std::string body;
  std::string line;
  for (char c : dos_text) {
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    // The NUL is added as a char; as a string literal it would add nothing.
    body += (line.empty() ? " " : line) + '\0';
    line.clear();
  }
  if (!line.empty()) body += line + '\0';
  return body;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

std::set<std::string> message_names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const std::string& name : names_in(dir)) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searching backwards from position 0 tests the prefix only; the name goes out in its own
    // case.
    if (lower.rfind("sdmsg.", 0) == 0) out.insert(name);
  }
  return out;
}

// Unlike body_of, this keeps an empty line as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

bool log_line(const std::string& line, const std::string& rest_pattern) {
  // The whole line must match. The rest is joined without a group, so an alternation in it needs
  // its own parentheses or it would split off the timestamp.
  return std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + rest_pattern));
}

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are skipped, so an empty one that appears or vanishes does not show.
    if (!e.is_regular_file()) continue;
    s[fs::relative(e.path(), root).generic_string()] = file_image(e.path().string());
  }
  return s;
}

// Changed and removed paths come first, then the added ones, each part in path order.
std::vector<std::string> changed(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    if (it == after.end() || it->second != bytes) out.push_back(path);
  }
  for (const auto& [path, bytes] : after)
    if (before.find(path) == before.end()) out.push_back(path);
  return out;
}

namespace {

// A file of the base; one that is missing (or going) reads as empty.
sample::Bytes base_file(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) ? sample::read_bytes(path) : sample::Bytes{};
}

// The conference's files, read once.
struct Conference1 {
  explicit Conference1(const std::string& root)
      : mwork(root + "/TRIBBS/MWORK/"),
        ptr(base_file(mwork + "M0001.PTR")),
        txt(base_file(mwork + "M0001.TXT")) {}
  // The division drops a partial record at the end, so every index below this count gives a header
  // wholly inside ptr.
  std::size_t records() const { return ptr.size() / bbsdata::PtrRecord::size; }
  const std::uint8_t* header(std::size_t r) const { return &ptr[r * bbsdata::PtrRecord::size]; }
  // The text a header leads to into `m`, or why it cannot be read.
  std::string read_text(const std::uint8_t* header, Posted& m) {
    std::uint32_t at = le::load32(header + bbsdata::PtrRecord::text_offset);
    // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFFE plus 4 would wrap to 2 and
    // pass.
    if (std::uint64_t{at} + 4 > txt.size()) return "its text lies past the end of M0001.TXT";
    std::uint16_t length = le::load16(&txt[at]);
    std::uint16_t flag = le::load16(&txt[at + 2]);
    // An entry is a 2-byte length, a 2-byte flag and then the bytes: at offset 100 with length 50
    // the file needs 154 bytes.
    if (std::uint64_t{at} + 4 + length > txt.size() || flag > 1) return "its text entry is cut or unknown";
    m.stored = length;
    m.compressed = flag == 1;
    if (flag == 0) {
      m.text.assign(reinterpret_cast<const char*>(&txt[at + 4]), length);
    } else {
      codec::Result r = codec::expand(&txt[at + 4], length, plain.data(), plain.size(),
                                      work.data(), work.size());
      if (r.status != codec::Status::ok) return "its compressed text runs into the limit";
      m.text.assign(reinterpret_cast<const char*>(plain.data()), r.length);
    }
    return "";
  }

  // Must stay declared before ptr and txt, whose initializers use it.
  std::string mwork;
  sample::Bytes ptr;
  sample::Bytes txt;
  // Both buffers are reused by each expansion, so read_text copies the result out.
  sample::Bytes plain = sample::Bytes(codec::expand_destination_size);
  sample::Bytes work = sample::Bytes(codec::expand_work_size);
};

}  // namespace

std::vector<std::string> posted_texts(const std::string& root) {
  Conference1 c(root);
  std::vector<std::string> texts;
  for (std::size_t r = 0; r < c.records(); ++r) {
    Posted m;
    // The condition runs first and fills m; the "?" keeps positions equal to record numbers.
    texts.push_back(c.read_text(c.header(r), m).empty() ? m.text : "?");
  }
  return texts;
}

Base read_base(const std::string& root, std::size_t skip) {
  Base base;
  auto fault = [&base](const std::string& text) { base.faults.push_back(text); };
  Conference1 c(root);
  sample::Bytes idx = base_file(c.mwork + "M0001.IDX");
  sample::Bytes mconf = base_file(c.mwork + "MCONF.DAT");
  if (c.ptr.size() % bbsdata::PtrRecord::size != 0) fault("M0001.PTR is not whole records");
  if (idx.size() % 16 != 0) fault("M0001.IDX is not whole records");
  std::size_t records = c.records();
  if (idx.size() / 16 != records) fault("M0001.IDX and M0001.PTR hold different counts");
  std::int32_t last = 0;
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* p = c.header(r);
    auto number = static_cast<std::int32_t>(le::load32(p + bbsdata::PtrRecord::message_number));
    std::string name = "record " + std::to_string(r + 1);
    // The first number is taken as it stands. Since last follows the number found, 5, 6, 9, 10
    // gives one fault, at record 3.
    if (r > 0 && number != last + 1) fault(name + " has number " + std::to_string(number));
    last = number;
    // The bounds test keeps a short index from being read past its end; the count check above
    // reports that case.
    if (r * 16 + 16 <= idx.size() && static_cast<std::int32_t>(le::load32(&idx[r * 16 + 8])) != number)
      fault(name + ": the index record has another number");
    // Skipped records still pass the number checks, and only their texts are left out.
    if (r < skip) continue;
    Posted m;
    std::string wrong = c.read_text(p, m);
    if (!wrong.empty()) {
      fault(name + ": " + wrong);
      continue;
    }
    base.posted.push_back(m);
  }
  // Conference 1 is the first record of MCONF.DAT; a file too short to hold it is passed over
  // without a fault.
  if (mconf.size() >= bbsdata::MconfRecord::size) {
    auto highest = static_cast<std::int32_t>(le::load32(&mconf[bbsdata::MconfRecord::highest_message_number]));
    if (records > 0 && highest != last)
      fault("MCONF.DAT's highest number is " + std::to_string(highest) + ", the last header's " +
            std::to_string(last));
  }
  return base;
}

}  // namespace runtest
