/*
 * Supplies the fixed screens and sample texts that end-to-end runs are compared with, and reads
 * back what a run left on disk. A test takes the minute before and after a run, collects both in a
 * set, and passes it to the date check, since a run may cross a minute boundary. The dates read
 * back can then go into the expected images, which could not know them beforehand.
 */
#include "tests/run/e2e_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "tools/sample/tree.h"

namespace runtest {

// ESC[s followed at once by ESC[u saves and restores the cursor in place, so "o" and "nly" join on
// the screen. The bytes are compared, so these pairs must stay.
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
  // localtime returns shared static storage, so the result is copied at once.
  std::tm tm = *std::localtime(&t);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M", &tm);
  return text;
}

std::string report_text() {
  std::string s = "mary-ann JONES\r\n";
  // The turn number runs from 0 to 8 and starts again, so whole lines repeat.
  for (int i = 0; i < 40; ++i) s += "Turn " + std::to_string(i % 9) + ": your fleet holds the ring.\r\n";
  return s;
}

std::string body_of(const std::string& dos_text) {
  std::string body;
  std::string line;
  for (char c : dos_text) {
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    body += (line.empty() ? " " : line) + '\0';
    line.clear();
  }
  // A last line without a line end still gets its NUL: "a\n\nb" gives a, NUL, space, NUL, b, NUL.
  if (!line.empty()) body += line + '\0';
  return body;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

std::vector<std::string> new_dates(const std::string& ptr_file, std::size_t first,
                                   const std::set<std::string>& minutes) {
  std::vector<std::string> out;
  sample::Bytes ptr = sample::read_bytes(ptr_file);
  for (std::size_t r = first; r < ptr.size() / 239; ++r) {
    // The date fills the first 14 bytes of a 239-byte header, with a NUL after it.
    std::string date(reinterpret_cast<const char*>(&ptr[r * 239]), 14);
    EXPECT_EQ(minutes.count(date), 1u) << date;
    EXPECT_EQ(ptr[r * 239 + 14], 0);
    out.push_back(date);
  }
  return out;
}

}  // namespace runtest
