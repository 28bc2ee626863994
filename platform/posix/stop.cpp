// Requests to stop on POSIX: SIGTERM (systemd, kill) and SIGINT (Ctrl-C at
// a terminal). The handler only notes the request and writes a byte into a
// pipe of its own, the one thing a signal handler may safely do; a wait
// polls that pipe, so a request that comes just before the wait begins is
// not missed. SA_RESTART keeps every other call of the process from being
// cut short by the signal.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

volatile sig_atomic_t requested = 0;
int wake_read = -1;
int wake_write = -1;

void on_stop_signal(int) {
  int saved = errno;
  requested = 1;
  if (wake_write >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(wake_write, &byte, 1);  // a full pipe already wakes the wait
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

bool catch_stop_requests() {
  if (wake_read < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read = ends[0];
    wake_write = ends[1];
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// A pipe takes up to PIPE_BUF bytes whole once poll says it has room, so
// such a write never blocks; a socket (the journal's) is sent to without
// waiting; a regular file never keeps a writer waiting for a reader.
bool write_log(std::FILE* stream, const std::string& text, unsigned wait_ms) {
  int fd = ::fileno(stream);
  if (fd < 0) return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (std::fflush(stream) != 0) {
    note_errno(errno);
    return false;
  }
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  bool socket = known && S_ISSOCK(st.st_mode);
  bool regular = known && S_ISREG(st.st_mode);
  using clock = std::chrono::steady_clock;
  clock::time_point end = clock::now() + std::chrono::milliseconds(wait_ms);
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t piece = std::min<std::size_t>(text.size() - done, PIPE_BUF);
    if (!regular) {
      // Once a stop is requested, only what goes out at once is written.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
      if (requested != 0) left = 0;
      struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_read, POLLIN, 0}};
      int r = ::poll(fds, wake_read >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        note_errno(errno);
        return false;
      }
      if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        if (requested == 0 && clock::now() < end) continue;  // woken by the stop itself
        std::string why = requested != 0
                              ? std::string("a stop was requested while nothing was read from it")
                              : "nothing read from it for " + std::to_string(wait_ms / 1000) + " s";
        note_reason(why.c_str());
        return false;
      }
    }
    ssize_t put = socket ? ::send(fd, text.data() + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                         : ::write(fd, text.data() + done, piece);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      note_errno(errno);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

namespace host {

bool stop_requested() { return requested != 0; }

bool wait_for_stop(unsigned milliseconds) {
  if (wake_read < 0) {
    pause_ms(milliseconds);
    return false;
  }
  using clock = std::chrono::steady_clock;
  clock::time_point end = clock::now() + std::chrono::milliseconds(milliseconds);
  while (requested == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    struct pollfd wake {wake_read, POLLIN, 0};
    int r = ::poll(&wake, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) {
      pause_ms(static_cast<unsigned>(left));  // no way to wait for the pipe: wait it out
      break;
    }
  }
  return requested != 0;
}

}  // namespace host
}  // namespace platform
