// Buffered reader for text files that other nodes may be writing: reads the
// raw bytes in chunks, each under a byte-range lock on exactly that chunk,
// and hands them out with the DOS text conventions applied (CR LF becomes
// LF, Ctrl-Z ends the text for good).
//
// Never prints, never ends the process. A reader owns its file and its
// buffer; both go with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace shareio {

constexpr std::size_t reader_buffer_size = 32000;
constexpr std::uint16_t reader_chunk_size = 30720;  // the last 1280 bytes stay unused
constexpr int reader_end = -1;

using ReaderBuffer = std::array<std::uint8_t, reader_buffer_size>;

class TextReader {
 public:
  // Opens `name` for reading ("rb", deny-none, through open_retry).
  // The reader is empty (false) when the open fails or memory runs out;
  // nothing is kept then.
  explicit TextReader(const char* name);
  explicit operator bool() const { return static_cast<bool>(file_); }

  // The next character (0 to 255), or -1 at the end of the text, after a
  // Ctrl-Z, or when a chunk cannot be read. A failed chunk does not end the
  // text: the next call reads it again from where it began.
  int get_char();

  // Reads one line of at most count - 1 characters into `buffer`, keeping
  // its line feed, and adds a NUL. Returns buffer, or nullptr (buffer
  // untouched) when the text gives nothing or count is below 2.
  char* get_line(char* buffer, std::int16_t count);

 private:
  bool refill();
  int peek_raw();
  void take();

  platform::File file_;                  // "rb", deny-none
  std::unique_ptr<ReaderBuffer> buffer_;  // the chunk last read
  std::uint16_t cursor_ = 0;              // index in buffer of the next byte to hand out
  std::uint16_t remaining_ = 0;           // bytes of the chunk not handed out; 0: refill due
  std::uint32_t position_ = 0;            // file offset just past the chunk last read
  std::uint32_t length_ = 0;              // the file's length when the reader was opened
  // Carriage returns already taken from the file that are still to be handed
  // out as 13, because what followed them was no line feed.
  std::uint32_t pending_crs_ = 0;
  // A chunk read failed while looking past carriage returns; its -1 is
  // handed out after them.
  bool pending_failure_ = false;
};

}  // namespace shareio
