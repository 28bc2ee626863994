/*
 * Builds a scratch BBS tree, runs a program inside it as a real child process, and reads back what
 * that program left in the message base. The tree's constructor lays down the sample system and
 * the configuration. A process then gets its program, arguments, directory, environment and output
 * files from one start record. Process handling is written twice, for Windows and for POSIX, and
 * both keep the same status convention: -1 while running, -2 after a kill. Output travels through
 * files, so a test can look at it while the child still runs. The base reader collects faults as
 * text and goes on, so one bad record does not hide the others.
 */
#include "tests/watch/support.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bbsdata/le.h"
#include "bbsdata/records.h"
#include "codec/lzss.h"
#include "tools/sample/tree.h"

namespace watchtest {

namespace fs = std::filesystem;
namespace le = bbsdata::le;

namespace {

sample::Bbs small_bbs() {
  sample::Bbs bbs;
  bbs.system_message_count = 100;
  bbs.alias_enabled = true;
  bbs.file_areas = 2;
  sample::Conference general;
  general.header_word = 0xA5C3;
  // This is 42 - 1 = 41, so the first message an import adds is number 42.
  general.highest = first_new_number - 1;
  // The number of messages here must equal messages_before (3): read_base skips that many records
  // before it reports any as posted.
  general.messages = {
      {"01/02/24 03:04", "Bob Smith", "All", "Rules", {"Be nice.", " ", "The sysop"}},
      {"01/03/24 10:00", "John Smith", "Bob Smith", "Hi", {"Hello there"}},
      {"01/04/24 23:59", "Bob Smith", "John Smith", "Re: Hi", {"Hi John"}},
  };
  bbs.conferences = {general, sample::Conference{0x0201, 0, {}}};
  bbs.users = {
      {"Bob Smith", "Sysop", 100, {5, 6}},
      {"John Smith", "", 7, {3, 0}},
      {"Mary-ann Jones", "Shadow", 7, {1, 2}},
  };
  return bbs;
}

std::string native(const std::string& path) {
#ifdef _WIN32
  std::string p = fs::absolute(path).string();
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
#else
  return path;
#endif
}

}  // namespace

// --- the tree -------------------------------------------------------------------

Tree::Tree() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  fs::path base = fs::temp_directory_path();
  // create_directory returns true only when it made the directory itself, so a name already in use
  // is never taken over; another number is tried, up to 100 times.
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    fs::path p = base / ("kolva-watch-" + std::to_string(random() % 1000000000));
    std::error_code ec;
    // The generic form has forward slashes, matching the "/" that at() puts between the root and a
    // relative path.
    if (fs::create_directory(p, ec)) root_ = p.generic_string();
  }
  if (root_.empty()) throw std::runtime_error("no scratch directory");
  sample::Bbs bbs = small_bbs();
  // Without a drive mapping on Windows, the BBS has to record the real path of its main directory.
  if (on_windows) bbs.main_directory = native(at("TRIBBS"));
  sample::write_bbs(at("TRIBBS"), at("KOLVA"), bbs);
  fs::create_directories(at("DOOR"));
  // Comes after the tree is laid out, because write_file creates no directories and throws when
  // KOLVA is absent.
  write_config();
}

Tree::~Tree() {
  // With an error code, a failed removal leaves files behind instead of throwing out of a
  // destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Tree::write_config() const {
  // Windows has no drive to make up for the tree: the directories are
  // named from the home directory.
  write_file(home("kolva.cfg"), on_windows ? "bob SMITH ..\\KOLVA ..\\DOOR 1\r\n"
                                           : "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n");
}

std::vector<std::pair<std::string, std::optional<std::string>>> Tree::environment() const {
  if (on_windows) return {};
  // An empty optional means that the variable is removed from the child's environment, not set to
  // an empty text.
  return {{"DOS_DRIVE_C", root_}, {"COMSPEC", std::nullopt}};
}

// --- files ----------------------------------------------------------------------

void write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps "\r\n" and bytes of compressed text exactly as given on every host.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void append_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  if (!out) throw std::runtime_error("cannot append to " + path);
}

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // Steps with increment(ec) because ++ would throw, and the running program may change the
  // directory meanwhile. A directory that cannot be opened gives an empty set.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

std::set<std::string> message_names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const std::string& name : names_in(dir)) {
    // Only the copy is lowered for the comparison: "SDMSG.1" matches, and is returned in its own
    // spelling.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("sdmsg.", 0) == 0) out.insert(name);
  }
  return out;
}

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string message_text(int n, int lines) {
  std::string text = "PLAYER" + std::to_string(n) + " x\r\n";
  for (int i = 1; i <= lines; ++i)
    text += "message " + std::to_string(n) + ", line " + std::to_string(i) + " of the game\r\n";
  return text;
}

// --- processes --------------------------------------------------------------------

#ifdef _WIN32

namespace {

// The environment block of this process with the start's changes.
std::string environment_block(const Start& start) {
  // Windows ignores case in variable names, so the upper-case key makes a change to "Path" replace
  // "PATH" instead of adding a second entry.
  std::map<std::string, std::string> vars;  // by upper-case name
  std::map<std::string, std::string> spelled;
  char* block = ::GetEnvironmentStringsA();
  for (char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
    std::string entry = p;
    // The search starts at 1 because Windows keeps entries whose names begin with "=":
    // "=C:=C:\dir" splits into "=C:" and "C:\dir".
    std::size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    vars[key] = entry.substr(eq + 1);
    spelled[key] = name;
  }
  ::FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : start.env) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (value) {
      vars[key] = *value;
      spelled[key] = name;
    } else {
      vars.erase(key);
    }
  }
  std::string out;
  // Each entry ends with a NUL and the block with one more, which is how CreateProcess finds its
  // end. Only keys still in vars are written, so erased names drop out.
  for (const auto& [key, value] : vars) out += spelled[key] + "=" + value + '\0';
  return out + '\0';
}

// The handle is inheritable, so the child can write to it, and shared, so the test can read the
// file during the run. An earlier file of that name is emptied.
HANDLE open_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileA(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// A failed start does not throw: process_ stays null, started() returns false and wait() returns
// -1. The parent's copies of the output handles are closed either way.
Process::Process(const Start& start) : start_(start) {
  HANDLE out = open_output(start.out_file);
  HANDLE err = open_output(start.err_file);
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = out;
  info.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string program = native(start.program);
  std::string command = "\"" + program + "\"";
  for (const std::string& a : start.args) command += " \"" + a + "\"";
  std::string env = environment_block(start);
  std::string dir = native(start.dir);
  // A group of its own: Ctrl-Break can be sent to it alone.
  if (::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, env.data(), dir.c_str(), &info, &pi)) {
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
    ::CloseHandle(pi.hThread);
    running_ = true;
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
}

Process::~Process() {
  // kill() waits on the process handle, so it has to come before the handle is closed.
  if (running_) kill();
  if (process_ != nullptr) ::CloseHandle(static_cast<HANDLE>(process_));
}

bool Process::started() const { return process_ != nullptr; }

int Process::wait(unsigned ms) {
  // Once the end has been seen, the stored status is returned without asking the system again, so
  // repeated calls agree.
  if (!running_) return status_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_), ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  running_ = false;
  status_ = static_cast<int>(code);
  return status_;
}

void Process::request_stop() {
  // The process was created as the head of its own group, so its id also names the group that
  // receives the event.
  if (running_) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
}

void Process::interrupt() {
  if (running_) ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, id_);
}

void Process::kill() {
  if (!running_) return;
  ::TerminateProcess(static_cast<HANDLE>(process_), 255);
  ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  running_ = false;
  // Replaces the 255 given to TerminateProcess, so a killed program has the same status here as on
  // POSIX.
  status_ = -2;
}

#else

Process::Process(const Start& start) : start_(start) {
  std::vector<std::string> argv = {start.program};
  argv.insert(argv.end(), start.args.begin(), start.args.end());
  std::vector<char*> pointers;
  // The pointers refer into argv's strings, so argv must be complete first: a later insertion
  // could move them. execv needs the null pointer that ends the list.
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The directory changes first, so relative program and output paths are resolved from
    // start.dir. Failures in the child show up as exit status 126, or 127 when execv fails, while
    // started() is still true. _exit avoids flushing stream buffers copied from the parent.
    if (::chdir(start.dir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : start.env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    int out = ::open(start.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(start.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  // When fork fails, pid_ is -1 and nothing is running, so wait() returns its initial -1 at once.
  running_ = pid_ > 0;
}

Process::~Process() {
  if (running_) kill();
}

bool Process::started() const { return pid_ > 0; }

int Process::wait(unsigned ms) {
  std::int64_t end = now_ms() + ms;
  while (running_) {
    int status = 0;
    // WNOHANG makes this a look, repeated every 5 ms until the deadline; wait(0) still looks at
    // least once. A successful look also reaps the child, after which its pid must not be used
    // again, hence running_ = false.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      running_ = false;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      break;
    }
    if (now_ms() >= end) return -1;
    sleep_ms(5);
  }
  return status_;
}

void Process::request_stop() {
  if (running_) ::kill(pid_, SIGTERM);
}

void Process::interrupt() {
  if (running_) ::kill(pid_, SIGINT);
}

void Process::kill() {
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  // The blocking wait reaps the child, so it has surely ended and leaves no zombie. The status
  // becomes -2 even if the program had just exited by itself.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  running_ = false;
  status_ = -2;
}

#endif

std::string Process::out() const { return read_file(start_.out_file); }
std::string Process::err() const { return read_file(start_.err_file); }

Ran run_program(const Start& start, unsigned seconds) {
  Process p(start);
  Ran r;
  r.status = p.wait(seconds * 1000);
  // Killing changes only the process's own status: r.status stays -1, which marks the time limit.
  // The output is read afterwards, when nothing more can be added.
  if (r.status == -1) p.kill();
  r.out = p.out();
  r.err = p.err();
  return r;
}

// --- the base -------------------------------------------------------------------

Base read_base(const Tree& tree) {
  Base base;
  auto fault = [&base](const std::string& text) { base.faults.push_back(text); };
  std::string mwork = tree.at("TRIBBS/MWORK/");
  std::string ptr = read_file(mwork + "M0001.PTR");
  std::string idx = read_file(mwork + "M0001.IDX");
  std::string txt = read_file(mwork + "M0001.TXT");
  std::string mconf = read_file(mwork + "MCONF.DAT");
  // Does no bounds check; each use below must first make sure that the bytes lie inside the file.
  auto bytes = [](const std::string& s, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(s.data()) + at;
  };
  if (ptr.size() % bbsdata::PtrRecord::size != 0) fault("M0001.PTR is not whole records");
  if (idx.size() % 16 != 0) fault("M0001.IDX is not whole records");
  // Integer division leaves out a cut last record, which has already been reported as a fault.
  std::size_t records = ptr.size() / bbsdata::PtrRecord::size;
  if (idx.size() / 16 != records) fault("M0001.IDX and M0001.PTR hold different counts");
  std::vector<std::uint8_t> plain(codec::expand_destination_size);
  std::vector<std::uint8_t> work(codec::expand_work_size);
  std::int32_t last = 0;
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* p = bytes(ptr, r * bbsdata::PtrRecord::size);
    auto number = static_cast<std::int32_t>(le::load32(p + bbsdata::PtrRecord::message_number));
    std::string name = "record " + std::to_string(r + 1);
    // The first record has nothing before it to follow. After 41, a 43 is a fault; last then
    // becomes 43, so one gap is reported once and not again for each later record.
    if (r > 0 && number != last + 1) fault(name + " has number " + std::to_string(number));
    last = number;
    if (r * 16 + 16 <= idx.size() &&
        static_cast<std::int32_t>(le::load32(bytes(idx, r * 16 + 8))) != number)
      fault(name + ": the index record has another number");
    // The tree's own first three records get the number and index checks above, but are not
    // returned as posted.
    if (r < messages_before) continue;
    Posted m;
    m.number = number;
    m.to_name = bbsdata::get_text(p + bbsdata::PtrRecord::to_name, bbsdata::PtrRecord::to_name_width);
    std::uint32_t at = le::load32(p + bbsdata::PtrRecord::text_offset);
    // The sum is made in 64 bits because a 32-bit one could wrap: 0xFFFFFFFE + 4 would become 2
    // and pass. The 4 bytes are the length and the compression flag ahead of the text.
    if (std::uint64_t{at} + 4 > txt.size()) {
      fault(name + ": its text lies past the end of M0001.TXT");
      continue;
    }
    std::uint16_t length = le::load16(bytes(txt, at));
    std::uint16_t compressed = le::load16(bytes(txt, at + 2));
    if (std::uint64_t{at} + 4 + length > txt.size() || compressed > 1) {
      fault(name + ": its text entry is cut or unknown");
      continue;
    }
    // Length as held in the file, so for a compressed entry it is the size before expansion.
    m.stored = length;
    m.compressed = compressed == 1;
    if (compressed == 0) {
      m.text.assign(reinterpret_cast<const char*>(bytes(txt, at + 4)), length);
    } else {
      std::uint32_t n = codec::lzss_expand(bytes(txt, at + 4), length, plain.data(), work.data());
      m.text.assign(reinterpret_cast<const char*>(plain.data()), n);
    }
    base.posted.push_back(m);
  }
  if (mconf.size() >= bbsdata::MconfRecord::size) {
    auto highest = static_cast<std::int32_t>(
        le::load32(bytes(mconf, bbsdata::MconfRecord::highest_message_number)));
    // An empty base has no last header to compare with, so its highest number is not judged.
    if (records > 0 && highest != last)
      fault("MCONF.DAT's highest number is " + std::to_string(highest) + ", the last header's " +
            std::to_string(last));
  }
  return base;
}

// "a\r\n\r\nb" becomes "a", NUL, " ", NUL, "b", NUL. A last line without a line feed still counts,
// while a final line feed adds no empty line.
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

// Unlike body_of, keeps an empty line as an empty string: "a\n\nb\n" gives "a", "" and "b".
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

// The whole line has to match, so the pattern must reach its end. Alternatives in rest_pattern
// need parentheses, or the "|" would also split off the date and time.
bool log_line(const std::string& line, const std::string& rest_pattern) {
  return std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + rest_pattern));
}

}  // namespace watchtest
