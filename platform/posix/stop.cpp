// Requests to stop on POSIX: SIGTERM (systemd, kill) and SIGINT (Ctrl-C at
// a terminal). The handler only notes the request and writes a byte into a
// pipe of its own, the one thing a signal handler may safely do; a wait
// polls that pipe, so a request that comes just before the wait begins is
// not missed. SA_RESTART keeps every other call of the process from being
// cut short by the signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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
