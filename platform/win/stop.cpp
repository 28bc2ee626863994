// Requests to stop on Windows: Ctrl-C and Ctrl-Break at the console, and the
// console's closing (also at log-off and shutdown). The handler runs on a
// thread of its own: it notes the request and wakes the wait through an
// event. Windows ends the process as soon as the handler of a closing
// console returns, so that handler waits instead, giving the import the few
// seconds Windows allows to finish the message it is posting; the process
// ends when the run returns.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::atomic<bool> requested{false};
HANDLE wake = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  requested = true;
  if (wake != nullptr) ::SetEvent(wake);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool catch_stop_requests() {
  if (wake == nullptr) wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) return false;
  // A process started in a group of its own begins with Ctrl-C ignored.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  return ::SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void ignore_broken_pipes() {}

// Windows has no signal for a reader gone; a full pipe would still block
// the write, which this host does not bound.
bool write_log(std::FILE* stream, const std::string& text, unsigned) {
  if (std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0) return true;
  note_errno(errno);
  return false;
}

namespace host {

bool stop_requested() { return requested; }

bool wait_for_stop(unsigned milliseconds) {
  if (wake == nullptr) {
    ::Sleep(milliseconds);
    return false;
  }
  if (!requested) ::WaitForSingleObject(wake, milliseconds);
  return requested;
}

}  // namespace host
}  // namespace platform
