// The TriBBS message base as a Poster: a message becomes a text entry at the
// end of the conference's TXT file, a new number from MCONF.DAT, a header and
// an index record, the users' counters and the system's message count, all
// written beside the BBS's own nodes under their record locks, and under the
// posting lock that keeps importers of one BBS apart. The base is the one
// SYSDAT2.DAT of the current directory names. What TriBBS can read back is
// kept to by run/limits.h.
#pragma once

#include <cstdint>
#include <optional>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "run/poster.h"

namespace run {

class TribbsPoster : public Poster {
 public:
  // The compressor's output and work area come from `blocks`.
  // Without `journal` (for tests that show what it prevents) it keeps none.
  explicit TribbsPoster(BlockSource blocks = obtain_block, bool journal = true)
      : blocks_(blocks), journal_(journal) {}
  // A batch of one.
  PostedMessage post(const Message& message) override;
  // Reads SYSDAT2.DAT for the BBS, fits each body to an entry TriBBS reads
  // in full, then with the posting lock held writes the journal (run/journal.h)
  // and, stage by stage for the whole batch, the text entries, the numbers,
  // the headers and index records, the counters, forcing each stage's files
  // onto the disk once. The conference must name a record of MCONF.DAT.
  BatchResult post_batch(const std::vector<Message>& batch) override;
  void batch_done() override;
  // The journal a run cut short left: each of its records whose message
  // stands among the conference's headers past the number it recorded (each
  // header matched once, in order) and whose file waits here unchanged.
  Settlement settle() override;
  void settled() override { batch_done(); }

 private:
  BlockSource blocks_;
  bool journal_;
};

// The conference number of kolva.cfg as a record of MCONF.DAT, which holds
// `conferences`; raised as "Invalid conference number: N (...)" otherwise.
std::uint16_t checked_conference(std::int16_t number, std::uint16_t conferences);

// --- the posting lock ----------------------------------------------------------
//
// The per-record locks keep TriBBS's nodes and the importer from tearing a
// record, but two importers would still take the same record number of one
// conference: one more lock, on a sentinel byte of MCONF.DAT past every
// record and within 32-bit offsets, keeps them apart for the posting of each
// message.

constexpr std::uint32_t posting_lock_offset = 0x7FFFFFF0u;  // in MWORK\MCONF.DAT
// A posting takes milliseconds: poll often, for the usual minute in all.
constexpr int posting_lock_attempts = 6000;
constexpr unsigned posting_lock_pause_ms = 10;

// Held for the posting of one message: taken once the BBS is known, released
// after the last write of the message, and on every way out of the scope.
// Raises "Another import is posting into this BBS" when the minute passes;
// a stop request ends the wait with nothing held (stopped()). Without
// byte-range locks it raises "Byte-range locks are not available here".
class PostingLock {
 public:
  explicit PostingLock(const bbsdata::Base& base);
  ~PostingLock();
  PostingLock(const PostingLock&) = delete;
  PostingLock& operator=(const PostingLock&) = delete;
  void release();
  bool stopped() const { return stopped_; }

 private:
  std::optional<bbsdata::MconfFile> mconf_;
  bool locked_ = false;
  bool stopped_ = false;
};

}  // namespace run
