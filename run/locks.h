// The locks between importers.
//
// The per-record locks keep TriBBS's nodes and the importer from tearing a
// record, but two importers would still both post sdmsg.1 of one home
// directory, or take the same record number of one conference. Two more locks,
// on sentinel bytes past every record and within 32-bit offsets, keep
// importers apart: one per home directory for the whole run (here), one per
// BBS for the posting of each message (the posting lock). A platform without
// byte-range locks runs no import at all.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "run/config.h"

namespace run {

constexpr std::uint32_t run_lock_offset = 0x7FFFFFF0u;      // in kolva.cfg
// The same locks on the home directory itself, which an editor saving
// kolva.cfg under a new file leaves where it was: with them the run and
// watch locks follow kolva.cfg by name.
constexpr std::uint32_t run_lock_slot = 0;
constexpr std::uint32_t watch_lock_slot = 1;

// kolva.cfg held open with its sentinel byte locked for as long as the
// object lives, trying 60 times 1000 ms apart to get it. With `heed_stop`
// the wait ends early, as `stopped`, once a stop is requested. Where the
// platform has no byte-range locks nothing is held: `no_locks`.
class RunLock {
 public:
  enum class Result { taken, busy, no_file, stopped, no_locks };
  explicit RunLock(bool heed_stop = false);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  Result result() const { return result_; }

 private:
  platform::File cfg_;
  platform::DirectoryLock home_;
  bool locked_ = false;
  Result result_ = Result::no_file;
};

// The door directory's lock, held from the look at the door before the
// collection to the check after it, so that importers of different home
// directories whose doors are one directory never collect from it at once.
// It follows the directory however kolva.cfg spells it (see
// platform::Ops::lock_host_wide) and is waited for as the run lock is, 60
// times 1000 ms apart, a stop request ending the wait with `heed_stop`.
class DoorLock {
 public:
  enum class Result { taken, busy, failed, stopped };
  DoorLock(const RunConfig& config, bool heed_stop);
  Result result() const { return result_; }
  // "Another import is collecting from this door directory: DIR" when busy,
  // "Unable to lock the door directory: DIR" when it failed.
  const std::string& problem() const { return problem_; }
  void release() { lock_.unlock(); }

 private:
  platform::HostLock lock_;
  Result result_ = Result::failed;
  std::string problem_;
};

// Where the platform has no byte-range locks nothing keeps importers and
// the BBS's nodes apart: raises "Byte-range locks are not available here".
[[noreturn]] void fail_without_locks();

}  // namespace run
