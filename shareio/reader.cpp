// The buffered text reader. Chunks come in through read_locked; every byte
// after that comes from memory. Never prints, never ends the process.
#include "shareio/reader.h"

#include <algorithm>
#include <new>

#include "shareio/share.h"

namespace shareio {
namespace {

constexpr int ctrl_z = 26;
constexpr int carriage_return = 13;
constexpr int line_feed = 10;
constexpr int raw_failed = -2;  // a chunk could not be read; the text goes on

}  // namespace

TextReader::TextReader(const char* name) {
  platform::File file = open_retry(name, "rb", platform::share_mode_deny_none);
  if (!file) return;
  std::unique_ptr<ReaderBuffer> buffer(new (std::nothrow) ReaderBuffer);
  std::int64_t length = buffer ? platform::ops.file_length(file) : -1;
  if (length < 0) return;  // the file closes with its object
  length_ = length > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
  buffer_ = std::move(buffer);
  file_ = std::move(file);
}

// Reads the next chunk from `position_`. The file is put back there first:
// a short read leaves it past `position_`, and reading on from there would
// skip the bytes that did arrive.
bool TextReader::refill() {
  std::uint32_t chunk = std::min<std::uint32_t>(length_ - position_, reader_chunk_size);
  remaining_ = 0;
  if (!platform::ops.seek(file_, position_, platform::Origin::start)) return false;
  if (read_locked(buffer_->data(), static_cast<std::uint16_t>(chunk), 1, file_) != 1) return false;
  cursor_ = 0;
  remaining_ = static_cast<std::uint16_t>(chunk);
  position_ += chunk;
  return true;
}

// The next raw byte without taking it: 0 to 255, reader_end at the end of the
// file or at a Ctrl-Z (which ends the text for good), or raw_failed.
int TextReader::peek_raw() {
  if (remaining_ == 0) {
    if (position_ == length_) return reader_end;
    if (!refill()) return raw_failed;
  }
  int c = (*buffer_)[cursor_];
  if (c == ctrl_z) {
    remaining_ = 0;
    position_ = length_;
    return reader_end;
  }
  return c;
}

void TextReader::take() {
  ++cursor_;
  --remaining_;
}

// A run of carriage returns is looked through in one loop rather than by
// calling back into get_char for each one, so a long run needs no stack.
// The run is taken from the file; when no line feed ends it, its 13s are
// handed out from `pending_crs_`, so no byte needs stepping back over, even
// when the run spans chunks or a chunk read fails behind it.
int TextReader::get_char() {
  if (!file_) return reader_end;
  if (pending_crs_ > 0) {
    --pending_crs_;
    return carriage_return;
  }
  if (pending_failure_) {
    pending_failure_ = false;
    return reader_end;
  }
  int c = peek_raw();
  if (c < 0) return reader_end;
  take();
  if (c != carriage_return) return c;
  std::uint32_t run = 1;
  for (;;) {
    int n = peek_raw();
    if (n == carriage_return) {
      take();
      ++run;
      continue;
    }
    if (n == line_feed) {
      take();
      return line_feed;
    }
    if (n == raw_failed) pending_failure_ = true;
    pending_crs_ = run - 1;
    return carriage_return;
  }
}

char* TextReader::get_line(char* buffer, std::int16_t count) {
  if (count < 2) return nullptr;
  int stored = 0;
  while (stored < count - 1) {
    int c = get_char();
    if (c == reader_end) break;
    buffer[stored++] = static_cast<char>(c);
    if (c == line_feed) break;
  }
  if (stored == 0) return nullptr;
  buffer[stored] = '\0';
  return buffer;
}

}  // namespace shareio
