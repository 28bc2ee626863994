// The one error type of kolva: a failure reported with one of the system's
// fixed texts. It is raised where the failure is found and travels to the
// program's entry point, which prints the text exactly as it stands (no line
// feed added) and ends with the status. Every owner on the way releases what
// it holds as the error passes. It lives in the lowest layer, which every
// library links, so that the codec's callers, the BBS files, the run and
// tbmsg all raise the one type, and always through the fail calls below.
#pragma once

#include <exception>
#include <string>

namespace kolva {

class Error : public std::exception {
 public:
  explicit Error(std::string text, int status = 1, std::string detail = {})
      : text_(std::move(text)), status_(status), detail_(std::move(detail)) {}
  // The text as the sysop sees it.
  const std::string& text() const noexcept { return text_; }
  // The program's exit status after it.
  int status() const noexcept { return status_; }
  // Where the fixed text leaves it out: the path concerned and the operating
  // system's reason ("/srv/bbs/MWORK/MCONF.DAT: Permission denied"), or "".
  // Only log lines show it; the screens keep the fixed text alone.
  const std::string& detail() const noexcept { return detail_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  int status_;
  std::string detail_;
};

// The longest text an Error carries: the 1023 characters of DOS's report.
constexpr std::size_t error_text_limit = 1023;

// Formats the text in the manner of printf (cut at error_text_limit; the
// arguments are never read as formats) and raises it with status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a detail beside the text.
[[noreturn]] void fail_about(const std::string& detail, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Raises a text that is whole already (a problem a check gave, several
// joined, or one passed on with its detail and status): nothing is cut.
[[noreturn]] void fail_with(std::string text, std::string detail = {}, int status = 1);

// A detail for a failure about the file at `dos_path`: its host path, made
// absolute, and with `reason` the platform layer's reason for its last
// failure ("PATH: REASON", or "PATH" when there is none).
std::string about(const std::string& dos_path, bool reason = true);

}  // namespace kolva
