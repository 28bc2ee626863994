#include "tests/support/e2e_support.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bbsdata/le.h"
#include "codec/lzss.h"
#include "tests/support/bbs_image.h"
#include "tests/support/temp_tree.h"
#include "tools/sample/tree.h"

namespace runtest {

namespace fs = std::filesystem;
namespace le = bbsdata::le;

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

std::string report_text() {
  std::string s = "mary-ann JONES\r\n";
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
  if (!line.empty()) body += line + '\0';
  return body;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

#ifdef _WIN32

std::string native_path(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  char full[MAX_PATH];
  return ::_fullpath(full, p.c_str(), sizeof full) != nullptr ? std::string(full) : p;
}

Ran launch(const Launch& what, const std::string& out_file) {
  Ran r;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : what.env) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileA(native_path(out_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = out;
    PROCESS_INFORMATION process{};
    std::string program = native_path(what.program);
    std::string command = "\"" + program + "\"";
    for (const std::string& a : what.args) command += " \"" + a + "\"";
    std::string dir = native_path(what.dir);
    if (::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         dir.c_str(), &start, &process)) {
      if (::WaitForSingleObject(process.hProcess, what.seconds * 1000) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.hProcess, 255);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        r.timed_out = true;
      }
      DWORD code = 0;
      if (!r.timed_out && ::GetExitCodeProcess(process.hProcess, &code))
        r.status = static_cast<int>(code);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(out);
  }
  for (const auto& [name, value] : saved) ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  r.out = testsupport::read_text(out_file);
  return r;
}

#else

std::string native_path(const std::string& path) { return path; }

Ran launch(const Launch& what, const std::string& out_file) {
  std::vector<std::string> argv;
  if (what.as_nobody)
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(what.program);
  argv.insert(argv.end(), what.args.begin(), what.args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  Ran r;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(what.dir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : what.env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    if (std::freopen(out_file.c_str(), "w", stdout) == nullptr) ::_exit(126);
    ::dup2(::fileno(stdout), 2);
    ::alarm(what.seconds);  // outlives the exec: the child stops at its limit
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0) {
  }
  if (pid > 0 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.timed_out = pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  r.out = testsupport::read_text(out_file);
  return r;
}

#endif

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    s[fs::relative(e.path(), root).generic_string()] = file_image(e.path().string());
  }
  return s;
}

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

std::vector<std::string> posted_texts(const std::string& root) {
  std::vector<std::string> texts;
  std::string mwork = root + "/TRIBBS/MWORK/";
  if (!fs::exists(mwork + "M0001.PTR")) return texts;
  sample::Bytes ptr = sample::read_bytes(mwork + "M0001.PTR");
  sample::Bytes txt = fs::exists(mwork + "M0001.TXT") ? sample::read_bytes(mwork + "M0001.TXT") : sample::Bytes{};
  sample::Bytes work(codec::expand_work_size);
  sample::Bytes plain(codec::expand_destination_size);
  for (std::size_t r = 0; r + 239 <= ptr.size(); r += 239) {
    std::uint32_t at = le::load32(&ptr[r + 146]);
    if (std::uint64_t{at} + 4 > txt.size()) {
      texts.push_back("?");
      continue;
    }
    std::uint16_t length = le::load16(&txt[at]);
    std::uint16_t flag = le::load16(&txt[at + 2]);
    if (std::uint64_t{at} + 4 + length > txt.size() || flag > 1) {
      texts.push_back("?");
      continue;
    }
    const char* bytes = reinterpret_cast<const char*>(&txt[at + 4]);
    if (flag == 0) {
      texts.emplace_back(bytes, length);
      continue;
    }
    std::uint32_t n = codec::lzss_expand(&txt[at + 4], length, plain.data(), work.data());
    texts.emplace_back(reinterpret_cast<const char*>(plain.data()), n);
  }
  return texts;
}

}  // namespace runtest
