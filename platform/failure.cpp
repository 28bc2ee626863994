// The reason of the last failure the layer met, kept per thread as errno
// is, so that a fixed text raised above ("Unable to open: MCONF.DAT") can
// be shown with the operating system's own words beside it.
#include <cerrno>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

struct Failure {
  enum class Kind { none, errno_code, windows_code, text } kind = Kind::none;
  long code = 0;
  std::string text;
};

thread_local Failure last;

}  // namespace

void note_errno(int err) {
  if (err == 0) return;
  last = Failure{Failure::Kind::errno_code, err, {}};
}

void note_windows_error(unsigned long error) {
  if (error == 0) return;
  last = Failure{Failure::Kind::windows_code, static_cast<long>(error), {}};
}

void note_reason(const char* text) { last = Failure{Failure::Kind::text, 0, text}; }

void forget_failure() { last.kind = Failure::Kind::none; }

std::string last_failure_reason() {
  switch (last.kind) {
    case Failure::Kind::errno_code:
      return host::error_text(last.code, false);
    case Failure::Kind::windows_code:
      return host::error_text(last.code, true);
    case Failure::Kind::text:
      return last.text;
    case Failure::Kind::none:
      break;
  }
  return {};
}

bool last_failure_denied() {
  if (last.kind == Failure::Kind::errno_code) return last.code == EACCES || last.code == EPERM;
  // ERROR_ACCESS_DENIED
  return last.kind == Failure::Kind::windows_code && last.code == 5;
}

}  // namespace platform
