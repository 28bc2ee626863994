// kolva-sample: lays out a sample TriBBS system with a game door's message
// files, and shows what an import posted into it.
//
//   kolva-sample make ROOT    ROOT/TRIBBS (the BBS), ROOT/KOLVA (the
//                             importer's home, with kolva.cfg), ROOT/DOOR
//                             (the door's sdmsg files); drive C: is ROOT.
//   kolva-sample show ROOT    every header of conference 1 after the sample's
//                             own, its text (expanded where compressed), and
//                             the counters.
//
// It reads the BBS files by their documented offsets; it never writes in show.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "tools/sample/tree.h"

namespace {

namespace le = bbsdata::le;

// A header's text fields by their documented offsets and widths, the NUL
// included.
constexpr std::size_t date_time_at = 0, date_time_width = 15;
// The fields lie back to back: 15 + 31 = 46, 46 + 31 = 77 and 77 + 41 = 118, where the header word
// begins in sample::ptr_record. Changing one width moves every offset after it.
constexpr std::size_t from_at = 15, from_width = 31;
constexpr std::size_t to_at = 46, to_width = 31;
constexpr std::size_t subject_at = 77, subject_width = 41;

// Gives a text of 17 lines: the recipient's name, a heading, two lines for each of seven days and
// a closing line. Lines end in a bare LF here, while the other door files use CR LF, so both
// endings occur in the sample.
std::string long_report() {
  std::string s = "mary-ann JONES\n";
  s += "Your empire report for the last seven days:\n";
  for (int day = 1; day <= 7; ++day) {
    s += "Day " + std::to_string(day) + ": your fleet patrolled the outer ring; no losses.\n";
    s += "Day " + std::to_string(day) + ": your traders sold grain, ore and timber at market.\n";
  }
  s += "Keep playing!\n";
  return s;
}

// write_bbs comes first because it creates ROOT/KOLVA, into which kolva.cfg then goes; DOOR has to
// be created here for the same reason, as write_bytes makes no directories. A second run over the
// same ROOT rewrites these files and leaves others in place.
void make(const std::string& root) {
  sample::write_bbs(root + "/TRIBBS", root + "/KOLVA", sample::standard_bbs());
  std::filesystem::create_directories(root + "/DOOR");
  // Takes the characters as they are, with no NUL added. write_bytes opens in binary mode, so the
  // CR LF pairs below reach the disk unchanged.
  auto text = [](const std::string& s) { return sample::Bytes(s.begin(), s.end()); };
  sample::write_bytes(root + "/KOLVA/kolva.cfg", text("bob smith C:\\KOLVA C:\\DOOR 1\r\n"));
  sample::write_bytes(root + "/DOOR/sdmsg.1", text("JOHN smith\r\nHello from Tilebury!\r\n"));
  sample::write_bytes(root + "/DOOR/sdmsg.2", text(long_report()));
  sample::write_bytes(root + "/DOOR/sdmsg.3",
                      text("John Smith\r\nYou were attacked.\r\n\r\nYour walls held.\r\n"));
  // The name on the first line matches no user of standard_bbs, neither by name nor by alias; the
  // other three files name John Smith and Mary-ann Jones in differing case.
  sample::write_bytes(root + "/DOOR/sdmsg.4", text("zed NOBODY\r\nA stranger sends word.\r\n"));
}

// Stops at the first NUL or at the field's width, whichever comes first, so a field filled to its
// last byte does not run on into the next one.
std::string text_field(const std::uint8_t* p, std::size_t width) {
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void show_text(const sample::Bytes& txt, std::uint32_t offset) {
  if (offset + 4 > txt.size()) {
    std::printf("    (text entry beyond the end of the TXT file)\n");
    return;
  }
  // An entry is a 4-byte head, the text's length and then the compressed flag, followed by that
  // many bytes of text. sample::plain_entry writes the same layout.
  std::uint16_t length = le::load16(&txt[offset]);
  std::uint16_t compressed = le::load16(&txt[offset + 2]);
  if (offset + 4 + length > txt.size()) {
    std::printf("    (text entry cut short)\n");
    return;
  }
  std::vector<std::uint8_t> text(&txt[offset + 4], &txt[offset + 4] + length);
  std::printf("  text: %u bytes, %s\n", length, compressed ? "compressed" : "plain");
  // Any flag other than 0 counts as compressed here, whereas tbmsg::entry_text accepts only 0 and
  // 1.
  if (compressed) {
    std::vector<std::uint8_t> out(codec::expand_destination_size);
    std::vector<std::uint8_t> work(codec::expand_work_size);
    codec::Result r =
        codec::expand(text.data(), length, out.data(), out.size(), work.data(), work.size());
    // A text that runs into the limit shows as TriBBS shows it: a space and
    // two NULs.
    if (r.status == codec::Status::limit)
      out.assign({0x20, 0x00, 0x00});
    else
      out.resize(r.length);
    std::printf("        expands to %u bytes\n", static_cast<unsigned>(out.size()));
    // From here on the expanded bytes take the place of the stored ones, so one loop prints both
    // kinds.
    text = out;
  }
  std::size_t start = 0;
  // A line is printed when its NUL is met, so bytes after the last NUL are not shown. The limit
  // text 20 00 00 prints as a line holding one space and then an empty line.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 0) continue;
    std::printf("    | %.*s\n", static_cast<int>(i - start),
                reinterpret_cast<const char*>(&text[start]));
    start = i + 1;
  }
}

int show(const std::string& root) {
  std::string mwork = root + "/TRIBBS/MWORK/";
  sample::Bytes ptr = sample::read_bytes(mwork + "M0001.PTR");
  sample::Bytes idx = sample::read_bytes(mwork + "M0001.IDX");
  sample::Bytes txt = sample::read_bytes(mwork + "M0001.TXT");
  // The sample's own messages are counted from standard_bbs, not from the files: three of them, so
  // the listing starts at record index 3, printed as header 4.
  std::size_t first = sample::standard_bbs().conferences[0].messages.size();
  // A header is 239 bytes; the division drops an incomplete record at the end of the file.
  std::size_t count = ptr.size() / 239;
  std::printf("Posted into conference 1: %zu message(s)\n", count - first);
  for (std::size_t r = first; r < count; ++r) {
    const std::uint8_t* p = &ptr[r * 239];
    std::printf("\nheader %zu: #%d  %s\n", r + 1, static_cast<int>(le::load32(p + 150)),
                text_field(p + date_time_at, date_time_width).c_str());
    std::printf("  from: %s\n  to:   %s\n  subject: %s\n",
                text_field(p + from_at, from_width).c_str(), text_field(p + to_at, to_width).c_str(),
                text_field(p + subject_at, subject_width).c_str());
    // Index record r is taken to belong to header r. The line is left out when the index is too
    // short: header 4 needs 4 * 16 = 64 bytes.
    if ((r + 1) * 16 <= idx.size())
      std::printf("  index: from crc %08X, to crc %08X, #%d\n", le::load32(&idx[r * 16]),
                  le::load32(&idx[r * 16 + 4]), static_cast<int>(le::load32(&idx[r * 16 + 8])));
    show_text(txt, le::load32(p + 146));
  }
  sample::Bytes sys = sample::read_bytes(root + "/TRIBBS/SYSDAT1.DAT");
  sample::Bytes mconf = sample::read_bytes(mwork + "MCONF.DAT");
  sample::Bytes users = sample::read_bytes(mwork + "USERS.DAT");
  sample::Bytes sup = sample::read_bytes(mwork + "USERS.SUP");
  sample::Bbs bbs = sample::standard_bbs();
  // The record size follows from the sample's description, 26 bytes for two conferences and three
  // file areas. USERS.SUP is read correctly only while the tree keeps that shape.
  std::size_t sup_size = sample::sup_record_size(bbs);
  std::printf("\nsystem message count: %u\n", le::load16(&sys[99]));
  std::printf("conference 1 highest message number: %d\n",
              static_cast<int>(le::load32(&mconf[102])));
  // Bounded both by the users described and by the whole 256-byte records present. John Smith
  // starts at 0xFFFFFFFF messages posted, so one posting to his count shows as 0.
  for (std::size_t u = 0; u < bbs.users.size() && (u + 1) * 256 <= users.size(); ++u)
    std::printf("%-15s messages posted %u, personal count in conference 1: %u\n",
                bbs.users[u].name.c_str(), le::load32(&users[u * 256 + 181]),
                le::load16(&sup[u * sup_size + 8]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) {
    make(argv[2]);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  std::fprintf(stderr, "usage: kolva-sample make ROOT | show ROOT\n");
  return 2;
}
