// Windows pieces of the platform layer shared between its source files.
#pragma once

#include <io.h>
#include <windows.h>

#include "platform/host.h"

namespace platform::win {

// The Windows handle of an open file: of the file itself, also where a
// translated copy lies beneath its stream.
inline HANDLE handle_of(const Handle& h) {
  return h.fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(h.fd));
}

}  // namespace platform::win
