/*
 * Formats a printf-style message into a fixed buffer and throws it as Error, cutting text beyond
 * error_text_limit characters.
 */
#include "bbsdata/error.h"

#include <array>
#include <cstdarg>
#include <cstdio>

namespace bbsdata {

void fail(const char* format, ...) {
  std::array<char, error_text_limit + 1> text{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  throw Error(text.data());
}

}  // namespace bbsdata
