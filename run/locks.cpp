// The locks that keep importers apart: the run lock on kolva.cfg and the
// posting lock on MCONF.DAT. They are taken wherever the platform has
// byte-range locks, whether or not the BBS's own sharing was detected yet.
#include "bbsdata/files.h"
#include "platform/platform.h"
#include "run/run.h"
#include "shareio/share.h"

namespace run {

RunLock take_run_lock() {
  // An exclusive lock wants a stream that may write; the file itself is
  // never written.
  std::FILE* cfg = platform::ops.open("kolva.cfg", "r+b", shareio::share_deny_none, nullptr);
  if (cfg == nullptr) cfg = platform::ops.open("kolva.cfg", "rb", shareio::share_deny_none, nullptr);
  if (cfg == nullptr) return RunLock::no_file;
  if (platform::ops.share_check() &&
      !shareio::lock_retry(cfg, run_lock_offset, 1, shareio::retry_attempts,
                           shareio::retry_pause_ms)) {
    platform::ops.close(cfg);
    return RunLock::busy;
  }
  platform::hold_stream(cfg);  // the lock goes when the process ends
  state.run_lock = cfg;
  return RunLock::taken;
}

PostingLock::PostingLock() {
  bbsdata::open_kept(&stream, bbsdata::bbs_path("MWORK\\MCONF.DAT"), "MCONF.DAT");
  if (stream == nullptr || !platform::ops.share_check()) return;
  locked = shareio::lock_retry(stream, posting_lock_offset, 1, posting_lock_attempts,
                               posting_lock_pause_ms);
  if (!locked) {
    platform::ops.close(stream);
    stream = nullptr;
    bbsdata::error_hook("Another import is posting into this BBS");
  }
}

void PostingLock::release() {
  if (stream == nullptr) return;
  if (locked) platform::ops.release_range(stream, posting_lock_offset, 1);
  platform::ops.close(stream);
  stream = nullptr;
  locked = false;
}

PostingLock::~PostingLock() { release(); }

}  // namespace run
