// kolva.exe on Windows, end to end: started as a program of its own in the
// importer's home directory, with COMSPEC naming cmd.exe, so that cmd.exe
// runs the kolva.bat it writes and really moves the door's files. Checked:
// the console output, the exit status, which files moved or went, and every
// byte of every BBS file against the test's own images.
//
// A drive letter cannot be made up for the tree, so kolva.cfg names the home
// directory "." and the door directory "..\DOOR", and SYSDAT2.DAT names the
// BBS by its full Windows path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/run/bbs_image.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef FAKE_COMSPEC
#error "FAKE_COMSPEC must name the stand-in command interpreter"
#endif

namespace {

using namespace std::string_literals;
using runtest::Images;
using runtest::Posting;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::write_file;

// The run's screens as the console gets them: the C run-time's text mode
// ends each line with CR LF, as DOS did.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string banner = crlf(
    "\x1b[?7h\x1b[1;1H\x1b[2;1H\x1b[3;1H\x1b[40m\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[7;1H"
    "\x1b[8;1H\x1b[0m\x1b[24C\x1b[1;35mKolva \x1b[s\x1b[uTilebury SD-Message Importer"
    "\x1b[9;1H\x1b[10;1H\x1b[11;1H\x1b[28C\x1b[s\x1b[u\x1b[34mFor Use with TriBBS o\x1b[s"
    "\x1b[unly\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[s\x1b[u\x1b[30C\x1b[31mFrom: \x1b[0mPellmoor Sh"
    "\x1b[s\x1b[uareware\x1b[15;1H");
const std::string no_files = crlf(
    "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[40m"
    "\x1b[6;1H\x1b[0;1m\x1b[29C\x1b[33mNo Sdmsg.* Files Found."
    "\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mReturning to TriBBS"
    "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H"
    "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H");
const std::string completion = crlf(
    "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[31C\x1b[40m\x1b[s"
    "\x1b[u\x1b[0;1;33mKolva Compete!!\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mR\x1b[s"
    "\x1b[ueturning to TriBBS\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H"
    "\x1b[15;1H\x1b[16;1H\x1b[17;1H\x1b[18;1H\x1b[19;1H\x1b[20;1H\x1b[21;1H\x1b[22;1H"
    "\x1b[23;1H\x1b[0m\x1b[255D");

std::string windows_path(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  char full[MAX_PATH];
  return ::_fullpath(full, path.c_str(), sizeof full) != nullptr ? std::string(full) : path;
}

std::string minute_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm;
  ::localtime_s(&tm, &t);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M", &tm);
  return text;
}

struct Result {
  int status = -1;
  std::string out;
};

class KolvaExe : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs.main_directory = windows_path(tree.path()) + "\\TRIBBS";
    ASSERT_LE(bbs.main_directory.size(), 80u) << "too long a path for SYSDAT2.DAT";
    runtest::write_tree(tree.path(), bbs);
    write_file(home("kolva.cfg"), "bob SMITH . ..\\DOOR 1\r\n"s);
  }
  std::string home(const std::string& name) const { return tree.at("KOLVA/" + name); }
  std::string door(const std::string& name) const { return tree.at("DOOR/" + name); }

  // Runs kolva.exe in KOLVA with its standard output in a file and COMSPEC
  // as given (the real one when null).
  Result run(const char* comspec = nullptr) {
    std::string saved = std::getenv("COMSPEC") ? std::getenv("COMSPEC") : "";
    if (comspec != nullptr) ::_putenv_s("COMSPEC", windows_path(comspec).c_str());
    ::_putenv_s("FAKE_COMSPEC_LOG", windows_path(tree.at("comspec.log")).c_str());
    Result r;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::string out_path = windows_path(tree.at("stdout"));
    HANDLE out = ::CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return r;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string program = windows_path(KOLVA_PROGRAM);
    std::string command = "\"" + program + "\"";
    std::string dir = windows_path(home(""));
    minutes.insert(minute_now());
    if (::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         dir.c_str(), &start, &process)) {
      ::WaitForSingleObject(process.hProcess, 120000);
      DWORD code = 0;
      if (::GetExitCodeProcess(process.hProcess, &code)) r.status = static_cast<int>(code);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    minutes.insert(minute_now());
    ::CloseHandle(out);
    ::_putenv_s("COMSPEC", saved.c_str());
    r.out = read_text(tree.at("stdout"));
    return r;
  }
  std::set<std::string> names_in(const std::string& dir) const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tree.at(dir)))
      out.insert(e.path().filename().string());
    return out;
  }
  // The date_time of each header from record `first` (from 0) on, checked
  // against the minutes the run spanned.
  std::vector<std::string> new_dates(std::size_t first) {
    std::vector<std::string> out;
    sample::Bytes ptr = sample::read_bytes(tree.at("TRIBBS/MWORK/M0001.PTR"));
    for (std::size_t r = first; r < ptr.size() / 239; ++r) {
      std::string date(reinterpret_cast<const char*>(&ptr[r * 239]), 14);
      EXPECT_EQ(minutes.count(date), 1u) << date;
      out.push_back(date);
    }
    return out;
  }

  testsupport::TempTree tree;
  sample::Bbs bbs = runtest::standard_bbs();
  std::set<std::string> minutes;
};

std::string report_text() {
  std::string s = "mary-ann JONES\r\n";
  for (int i = 0; i < 40; ++i) s += "Turn " + std::to_string(i % 9) + ": your fleet holds the ring.\r\n";
  return s;
}

// The body the importer makes of a DOS text: lines each with a NUL, an empty
// line as " ".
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
  if (!line.empty()) body += line + '\0';
  return body;
}

TEST_F(KolvaExe, CmdMovesTheDoorFilesAndEveryOneUpToTheGapIsPosted) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  write_file(door("SDMSG.2"), report_text());
  write_file(door("sdmsg.3"), "shadow X\r\nline one\r\n\r\nline three\r\n"s);
  write_file(door("sdmsg.5"), "JOHN smith\r\nafter the gap\r\n"s);
  // Left by a run cut short: posted before the door's sdmsg.3 could replace it.
  write_file(home("sdmsg.3"), "left over from a run cut short\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  // What cmd.exe's cls writes into a file is its own matter; the rest is fixed.
  std::size_t at = r.out.find(banner);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), banner + "Working...\r\n" +
                                  "\r\n sdmsg.3 Send to: left over"
                                  "\r\n sdmsg.1 Send to: JOHN smith"
                                  "\r\n sdmsg.2 Send to: mary-ann JONES"
                                  "\r\n sdmsg.3 Send to: shadow X" +
                                  completion);
  std::vector<std::string> dates = new_dates(3);
  ASSERT_EQ(dates.size(), 4u);
  Images expected = runtest::after_postings(
      before, bbs, 1, "Bob Smith",
      {Posting{"Left Over", body_of("left over from a run cut short\r\n"), dates[0]},
       Posting{"John Smith", body_of("JOHN smith\r\nHello\r\n"), dates[1]},
       Posting{"Mary-ann Jones", body_of(report_text()), dates[2]},
       Posting{"Shadow X", body_of("shadow X\r\nline one\r\n\r\nline three\r\n"), dates[3]}});
  EXPECT_EQ(runtest::first_difference(expected, runtest::images_of(tree.path())), "");
  EXPECT_EQ(names_in("DOOR"), std::set<std::string>{});
  EXPECT_EQ(names_in("KOLVA"),
            (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT", "sdmsg.5"}));
}

TEST_F(KolvaExe, NothingToCollectEndsOnTheEmptyScreen) {
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  std::size_t at = r.out.find(banner + "Working...\r\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Between them, cmd.exe's del says in its own words that it found nothing.
  EXPECT_EQ(r.out.substr(r.out.size() - no_files.size()), no_files);
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
  EXPECT_EQ(names_in("KOLVA"), (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT"}));
}

TEST_F(KolvaExe, ScriptIsWrittenWithCrLfAndHandedToComspec) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run(FAKE_COMSPEC);
  EXPECT_EQ(r.status, 0);
  // The C run-time starts COMSPEC with "/c" and the command (the stand-in
  // writes its log as text, so with CR LF).
  EXPECT_EQ(read_text(tree.at("comspec.log")), "/c|cls\r\n/c|kolva.bat\r\n");
  EXPECT_EQ(r.out, banner + no_files) << "the stand-in moved nothing";
  EXPECT_TRUE(file_exists(door("sdmsg.1")));
  EXPECT_EQ(read_text(home("kolva.bat")),
            "\r\n@echo off\r\necho Working...\r\ncopy ..\\DOOR\\sdmsg.* .>kolva.11b"
            "\r\ndel ..\\DOOR\\sdmsg.*\r\ndel .\\kolva.11b\r\ndel .\\kolva.bat");
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
}

TEST_F(KolvaExe, MissingConfigurationEndsWithStatus1) {
  std::filesystem::remove(home("kolva.cfg"));
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR 1ST OPEN");
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
  EXPECT_TRUE(file_exists(door("sdmsg.1")));
}

}  // namespace
