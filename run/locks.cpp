// The locks that keep importers apart: the run lock on kolva.cfg (without
// byte-range locks no import runs) and the door lock on the door directory
// itself. The posting lock is the TriBBS poster's.
#include "run/locks.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "run/text.h"
#include "shareio/share.h"

namespace run {

namespace {

// Both halves of the run lock, or neither: the home directory's, which
// stays when kolva.cfg is replaced, and kolva.cfg's byte.
bool take_run_lock(platform::File& cfg, platform::DirectoryLock& home) {
  if (!platform::ops.lock_directory(".", run_lock_slot, &home)) return false;
  if (platform::ops.lock_range(cfg, run_lock_offset, 1)) return true;
  platform::ops.unlock_directory(home);
  return false;
}

// The run lock's wait, with a stop request (when heeded) ending it between
// attempts.
bool lock_waiting(platform::File& cfg, platform::DirectoryLock& home, bool heed_stop,
                  bool* stopped) {
  for (int attempt = 1; attempt <= shareio::retry_attempts; ++attempt) {
    if (take_run_lock(cfg, home)) return true;
    if (!heed_stop) {
      platform::ops.pause_ms(shareio::retry_pause_ms);
    } else if (platform::ops.wait_for_stop(shareio::retry_pause_ms)) {
      *stopped = true;
      return false;
    }
  }
  return false;
}

}  // namespace

RunLock::RunLock(bool heed_stop) {
  // An exclusive lock wants a file that may write; the file itself is
  // never written.
  cfg_ = platform::ops.open("kolva.cfg", "r+b", platform::share_mode_deny_none, nullptr);
  if (!cfg_) cfg_ = platform::ops.open("kolva.cfg", "rb", platform::share_mode_deny_none, nullptr);
  if (!cfg_) return;
  // Without locks two importers would post over each other: no run at all.
  if (!platform::ops.share_check()) {
    cfg_.close();
    result_ = Result::no_locks;
    return;
  }
  bool stopped = false;
  locked_ = lock_waiting(cfg_, home_, heed_stop, &stopped);
  if (!locked_) {
    cfg_.close();
    result_ = stopped ? Result::stopped : Result::busy;
    return;
  }
  result_ = Result::taken;
}

RunLock::~RunLock() {
  if (locked_) platform::ops.release_range(cfg_, run_lock_offset, 1);
  if (home_) platform::ops.unlock_directory(home_);
}

DoorLock::DoorLock(const RunConfig& config, bool heed_stop) {
  std::string door = door_host(config);
  std::string dir = console_safe(config.door.c_str());
  for (int attempt = 1; attempt <= shareio::retry_attempts; ++attempt) {
    int error = platform::ops.lock_host_wide(door.c_str(), &lock_);
    if (error == 0) {
      result_ = Result::taken;
      return;
    }
    if (error != platform::error_sharing_violation) {
      result_ = Result::failed;
      problem_ = "Unable to lock the door directory: " + dir;
      return;
    }
    if (!heed_stop) {
      platform::ops.pause_ms(shareio::retry_pause_ms);
    } else if (platform::ops.wait_for_stop(shareio::retry_pause_ms)) {
      result_ = Result::stopped;
      return;
    }
  }
  result_ = Result::busy;
  problem_ = "Another import is collecting from this door directory: " + dir;
}

void fail_without_locks() {
  kolva::fail_about(kolva::about(".", true), "Byte-range locks are not available here");
}

}  // namespace run
