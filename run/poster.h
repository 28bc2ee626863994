// The seam between the import and a message base: the import reads a door's
// message file into a Message, which knows nothing of any base's format, and
// hands it to a Poster, which stores it and says what it stored. The TriBBS
// base is one Poster (run/tribbs_poster.h); a test's fake is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"

namespace run {

// Size of each block a message is read and stored through.
constexpr std::size_t block_size = 40000;

// Obtains a block of `size` bytes, or nullptr; released with delete[].
using BlockSource = std::uint8_t* (*)(std::size_t size);
inline std::uint8_t* obtain_block(std::size_t size) { return new (std::nothrow) std::uint8_t[size]; }

// What the reading left of the file: its lines and bytes from where the body
// stopped to the end.
struct Unread {
  std::uint32_t lines = 0;
  std::uint32_t bytes = 0;
};

// The file a message was read from, as it stood when read: a poster that
// keeps a journal records it, so that a start after a crash knows the file
// again.
struct Source {
  std::string name;  // "sdmsg.3", in the current directory; empty for none
  std::int64_t size = 0;
  platform::FileTime written;
  std::uint64_t content_hash = 0;  // run/journal.h's hash of its whole content
};

// One message as the import hands it to a base. The body is the caller's:
// it stays valid until the poster returns.
struct Message {
  std::string to_name;    // the recipient's full name ("John Smith")
  std::string from_name;  // the sender's: the sysop's full name
  // The conference it goes into, as kolva.cfg numbers it; the poster
  // refuses a number its base does not hold.
  std::int16_t conference = 0;
  // The body's lines, each followed by a NUL, `body_length` bytes in all.
  const std::uint8_t* body = nullptr;
  std::uint16_t body_length = 0;
  Unread unread;
  Source source;
};

// What the posting stored of one message, for whoever reports on it.
struct PostedMessage {
  std::int32_t number = 0;          // the message's new number
  std::uint16_t stored_length = 0;  // text bytes of the entry
  bool compressed = false;
  std::uint16_t body_length = 0;    // plain bytes posted, each line's NUL counted
  std::uint16_t lines = 0;          // lines posted
  std::uint16_t dropped_lines = 0;  // lines of the body left out to fit the entry
  std::uint16_t dropped_bytes = 0;  // their bytes, NULs counted
  // Of the posting as a whole, for the log lines:
  std::uint16_t conference = 0;     // the conference posted into
  std::string to_name;              // the recipient as the header stores them
  bool recipient_known = false;     // found in the user indexes
  std::uint32_t unread_lines = 0;   // the file's lines past the 200 lines or 39999 bytes read
  std::uint32_t unread_bytes = 0;   // their bytes, each line end counted once
  // A stop request ended the wait for the base: nothing was written.
  bool stopped = false;
  // What failed once the message was in the base: it must not be posted
  // again, but what the base counts of it may lag.
  std::optional<kolva::Error> unfinished;
};

// What a batch stored: the first stored.size() messages of the batch, in
// order. Fewer than were given when the base had room for no more (the next
// batch, of the rest, says why), when one of them is `unfinished` or when
// the rest `failed`.
struct BatchResult {
  std::vector<PostedMessage> stored;
  // A stop request ended the wait for the base: nothing was written.
  bool stopped = false;
  // What kept the rest from being stored, raised once the stored ones are
  // dealt with.
  std::optional<kolva::Error> failed;
};

// A waiting message file that a run cut short had stored already: to be
// deleted, not posted again.
struct SettledFile {
  std::string name;
  std::int32_t number = 0;  // the message's number in the base
  platform::FileStatus file;
};

struct Settlement {
  std::vector<SettledFile> files;
  // Why a journal that was found could not be used ("it is torn"); the
  // waiting files are then posted as they are.
  std::string ignored;
  // A journal was there, used or not: settled() is to clear it.
  bool found = false;
};

// A message base the import posts into. post() stores one message and
// post_batch() several under one hold on the base; either holds whatever
// keeps other writers of the base apart for as long as it writes, and
// returns with everything it stored on the disk, since the caller deletes
// the message files next. A poster that keeps a journal of its batches
// tells at the start of a run which waiting files it stored before a crash
// (settle), and forgets a batch once the caller has deleted its files
// (batch_done, settled).
class Poster {
 public:
  virtual ~Poster() = default;
  // Stores `message`. Raised (kolva::Error) when nothing of it was
  // stored; `stopped` when a stop request ended the wait, nothing written;
  // `unfinished` when it is stored but what came after failed.
  virtual PostedMessage post(const Message& message) = 0;
  // The messages of one conference, in order; raised when none was stored.
  // A poster without batches posts each on its own.
  virtual BatchResult post_batch(const std::vector<Message>& batch);
  // The files of the last batch are deleted.
  virtual void batch_done() {}
  // What a journal left by a run cut short shows stored already.
  virtual Settlement settle() { return {}; }
  // The settled files are deleted.
  virtual void settled() {}
};

inline BatchResult Poster::post_batch(const std::vector<Message>& batch) {
  BatchResult result;
  for (const Message& message : batch) {
    PostedMessage posted;
    try {
      posted = post(message);
    } catch (const kolva::Error& e) {
      if (result.stored.empty()) throw;
      result.failed = e;
      break;
    }
    if (posted.stopped) {
      result.stopped = result.stored.empty();
      break;
    }
    result.stored.push_back(std::move(posted));
    if (result.stored.back().unfinished) break;
  }
  return result;
}

}  // namespace run
