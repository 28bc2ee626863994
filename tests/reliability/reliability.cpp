// Shared pieces of the reliability tests. Programs are started with fork and
// execve, with everything the child needs built before the fork, so that
// several test threads can start them at once.
#include "tests/reliability/reliability.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bbsdata/le.h"
#include "codec/lzss.h"
#include "tests/run/bbs_image.h"

#ifndef TBMSG_PROGRAM
#error "TBMSG_PROGRAM must name the tbmsg program"
#endif

extern char** environ;

namespace reliability {
namespace {

namespace fs = std::filesystem;
namespace le = bbsdata::le;

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reads both pipes to their ends without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

void lay_out(const std::string& root) {
  runtest::write_tree(root, runtest::standard_bbs());
  std::ofstream(root + "/KOLVA/kolva.cfg", std::ios::binary) << "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n";
}

Outcome run_in_tree(const std::string& root, const std::vector<std::string>& argv,
                    unsigned seconds) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    if (s.rfind("COMSPEC=", 0) == 0 || s.rfind("DOS_DRIVE_C=", 0) == 0) continue;
    env.push_back(s);
  }
  env.push_back("DOS_DRIVE_C=" + root);
  std::vector<char*> arg_p = pointers(args);
  std::vector<char*> env_p = pointers(env);
  std::string home = root + "/KOLVA";
  int out_pipe[2];
  int err_pipe[2];
  Outcome o;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return o;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return o;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::alarm(seconds);  // survives the exec: a hung run is killed
    ::execve(arg_p[0], arg_p.data(), env_p.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  drain(out_pipe[0], err_pipe[0], o.out, o.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  o.timed_out = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  return o;
}

Snapshot snapshot(const std::string& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    s[fs::relative(e.path(), root).string()] = runtest::file_image(e.path().string());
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
  Bytes ptr = sample::read_bytes(mwork + "M0001.PTR");
  Bytes txt = fs::exists(mwork + "M0001.TXT") ? sample::read_bytes(mwork + "M0001.TXT") : Bytes{};
  Bytes work(codec::expand_work_size);
  Bytes plain(codec::expand_destination_size);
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

bool Check::has(const std::string& kind) const {
  return json.find("\"kind\":\"" + kind + "\"") != std::string::npos;
}

Check tbmsg_check(const std::string& root) {
  Outcome o = run_in_tree(root, {TBMSG_PROGRAM, "--json", "check"});
  Check c;
  c.status = o.status;
  c.json = o.out + o.err;
  return c;
}


}  // namespace reliability
