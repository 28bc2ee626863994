// Buffered reader for text files that other nodes may be writing: reads the
// raw bytes in chunks, each under a byte-range lock on exactly that chunk,
// and hands them out with the DOS text conventions applied (CR LF becomes
// LF, Ctrl-Z ends the text for good).
//
// Never prints, never ends the process, never reports through error_hook.
// Up to 20 readers at once, listed in `reader_slots`. Single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace shareio {

constexpr std::size_t reader_buffer_size = 32000;
constexpr std::uint16_t reader_chunk_size = 30720;  // the last 1280 bytes stay unused
constexpr std::size_t reader_slot_count = 20;
constexpr int reader_end = -1;

using ReaderBuffer = std::array<std::uint8_t, reader_buffer_size>;

struct TextReader {
  std::FILE* stream = nullptr;     // "rb", share_deny_none
  ReaderBuffer* buffer = nullptr;  // the chunk last read
  std::uint16_t cursor = 0;        // index in buffer of the next byte to hand out
  std::uint16_t remaining = 0;     // bytes of the chunk not handed out; 0: refill due
  std::uint32_t position = 0;      // file offset just past the chunk last read
  std::uint32_t length = 0;        // the file's length when the reader was opened
  // Carriage returns already taken from the file that are still to be handed
  // out as 13, because what followed them was no line feed.
  std::uint32_t pending_crs = 0;
  // A chunk read failed while looking past carriage returns; its -1 is
  // handed out after them.
  bool pending_failure = false;
};

struct ReaderSlot {
  std::uint16_t in_use = 0;
  TextReader* reader = nullptr;  // meaningless while in_use is 0
};

struct ReaderSlots {
  std::array<ReaderSlot, reader_slot_count> entries{};
};

// Every open reader, so that `reader_close_all` can reach them.
extern ReaderSlots reader_slots;

// Opens `name` for reading ("rb", share_deny_none, through open_retry). Returns
// nullptr when all 20 slots are taken (the file is then not opened), when
// memory runs out or when the open fails; nothing is kept after a failure.
TextReader* reader_open(const char* name);

// The next character (0 to 255), or -1 at the end of the text, after a Ctrl-Z,
// or when a chunk cannot be read. A failed chunk does not end the text: the
// next call reads it again from `position`.
int reader_getc(TextReader* reader);

// Reads one line of at most count - 1 characters into `buffer`, keeping its
// line feed, and adds a NUL. Returns buffer, or nullptr (buffer untouched)
// when the text gives nothing or count is below 2.
char* reader_gets(char* buffer, std::int16_t count, TextReader* reader);

// Frees the reader's slot (when it has one), closes its file and releases it.
void reader_close(TextReader* reader);

// Closes every reader listed in `reader_slots`.
void reader_close_all();

// For tests: closes every listed reader and clears the table.
void reset_reader_slots();

}  // namespace shareio
