/*
 * Failures become thrown Errors here, and the detail shown in log lines is built here. The
 * printf-style calls share one bounded formatter, while fail_with moves finished strings in uncut.
 * Call about soon after the failed operation, because a later failure on the same thread replaces
 * the reason it reads.
 */
#include "platform/error.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace kolva {

namespace {

std::string format_text(const char* format, va_list args) {
  // The extra byte holds the terminator, so a 1030-character result keeps its first 1023.
  std::array<char, error_text_limit + 1> text{};
  std::vsnprintf(text.data(), text.size(), format, args);
  return text.data();
}

}  // namespace

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  throw Error(text);
}

void fail_about(const std::string& detail, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  throw Error(text, 1, detail);
}

void fail_with(std::string text, std::string detail, int status) {
  throw Error(std::move(text), status, std::move(detail));
}

std::string about(const std::string& dos_path, bool reason) {
  std::string host = platform::host_path(dos_path.c_str());
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(host, ec);
  std::string detail = ec ? host : full.lexically_normal().string();
  // Drops one trailing separator, so "/srv/bbs/" gives "/srv/bbs"; the size test keeps a bare "/"
  // whole.
  if (detail.size() > 1 && (detail.back() == '/' || detail.back() == '\\')) detail.pop_back();
  std::string why = reason ? platform::last_failure_reason() : std::string();
  // A permission is a question of who asks.
  if (!why.empty() && platform::last_failure_denied())
    why += "; running as " + platform::user_name();
  return why.empty() ? detail : detail + ": " + why;
}

}  // namespace kolva
