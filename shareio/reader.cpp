// The buffered text reader. Chunks come in through read_locked; every byte
// after that comes from memory. Never prints, never ends the process.
#include "shareio/reader.h"

#include <algorithm>
#include <new>

#include "platform/platform.h"
#include "shareio/share.h"

namespace shareio {

ReaderSlots reader_slots;

namespace {

constexpr int ctrl_z = 26;
constexpr int carriage_return = 13;
constexpr int line_feed = 10;
constexpr int raw_failed = -2;  // a chunk could not be read; the text goes on

void release(TextReader* reader) {
  platform::ops.close(reader->stream);
  delete reader->buffer;
  delete reader;
}

// Reads the next chunk from `position`. The stream is put back there first:
// a short read leaves it past `position`, and reading on from there would
// skip the bytes that did arrive.
bool refill(TextReader* r) {
  std::uint32_t chunk = std::min<std::uint32_t>(r->length - r->position, reader_chunk_size);
  r->remaining = 0;
  if (std::fseek(r->stream, static_cast<long>(r->position), SEEK_SET) != 0) return false;
  if (read_locked(r->buffer->data(), static_cast<std::uint16_t>(chunk), 1, r->stream) != 1)
    return false;
  r->cursor = 0;
  r->remaining = static_cast<std::uint16_t>(chunk);
  r->position += chunk;
  return true;
}

// The next raw byte without taking it: 0 to 255, reader_end at the end of the
// file or at a Ctrl-Z (which ends the text for good), or raw_failed.
int peek_raw(TextReader* r) {
  if (r->remaining == 0) {
    if (r->position == r->length) return reader_end;
    if (!refill(r)) return raw_failed;
  }
  int c = (*r->buffer)[r->cursor];
  if (c == ctrl_z) {
    r->remaining = 0;
    r->position = r->length;
    return reader_end;
  }
  return c;
}

void take(TextReader* r) {
  ++r->cursor;
  --r->remaining;
}

std::uint32_t length_of(std::FILE* stream, bool* ok) {
  std::int64_t len = platform::ops.file_length(stream);
  *ok = len >= 0;
  if (len < 0) return 0;
  return len > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(len);
}

}  // namespace

TextReader* reader_open(const char* name) {
  ReaderSlot* slot = nullptr;
  for (ReaderSlot& s : reader_slots.entries) {
    if (s.in_use == 0) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  auto* reader = new (std::nothrow) TextReader{};
  if (reader == nullptr) return nullptr;
  reader->stream = open_retry(name, "rb", share_deny_none);
  if (reader->stream == nullptr) {
    delete reader;
    return nullptr;
  }
  reader->buffer = new (std::nothrow) ReaderBuffer;
  bool ok = false;
  if (reader->buffer != nullptr) reader->length = length_of(reader->stream, &ok);
  if (!ok) {
    release(reader);
    return nullptr;
  }
  slot->in_use = 1;
  slot->reader = reader;
  return reader;
}

// A run of carriage returns is looked through in one loop rather than by
// calling back into reader_getc for each one, so a long run needs no stack.
// The run is taken from the file; when no line feed ends it, its 13s are
// handed out from `pending_crs`, so no byte needs stepping back over, even
// when the run spans chunks or a chunk read fails behind it.
int reader_getc(TextReader* reader) {
  if (reader->pending_crs > 0) {
    --reader->pending_crs;
    return carriage_return;
  }
  if (reader->pending_failure) {
    reader->pending_failure = false;
    return reader_end;
  }
  int c = peek_raw(reader);
  if (c < 0) return reader_end;
  take(reader);
  if (c != carriage_return) return c;
  std::uint32_t run = 1;
  for (;;) {
    int n = peek_raw(reader);
    if (n == carriage_return) {
      take(reader);
      ++run;
      continue;
    }
    if (n == line_feed) {
      take(reader);
      return line_feed;
    }
    if (n == raw_failed) reader->pending_failure = true;
    reader->pending_crs = run - 1;
    return carriage_return;
  }
}

char* reader_gets(char* buffer, std::int16_t count, TextReader* reader) {
  if (count < 2) return nullptr;
  int stored = 0;
  while (stored < count - 1) {
    int c = reader_getc(reader);
    if (c == reader_end) break;
    buffer[stored++] = static_cast<char>(c);
    if (c == line_feed) break;
  }
  if (stored == 0) return nullptr;
  buffer[stored] = '\0';
  return buffer;
}

void reader_close(TextReader* reader) {
  for (ReaderSlot& s : reader_slots.entries) {
    if (s.in_use != 0 && s.reader == reader) {
      s.in_use = 0;
      break;
    }
  }
  release(reader);
}

void reader_close_all() {
  for (ReaderSlot& s : reader_slots.entries) {
    if (s.in_use == 0) continue;
    s.in_use = 0;
    release(s.reader);
  }
}

void reset_reader_slots() {
  reader_close_all();
  reader_slots = ReaderSlots{};
}

}  // namespace shareio
