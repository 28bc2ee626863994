// The table of operations: assembled once from the operations both hosts
// share (platform/streams.cpp) and each host's primitives, and the one
// process-wide instance that tests steer.
#include <chrono>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::int64_t clock_ms() {
  using namespace std::chrono;
  // The steady clock ignores changes to the system time, so differences between two readings are
  // valid durations; a single reading is no date.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Builds a fresh table on each call, so entries replaced in ops never leak into it. The local
// table starts uninitialized: an entry added to Ops must be assigned here too, or calling it is
// undefined.
Ops real_ops() {
  Ops o;
  o.open = streams::open;
  o.close = streams::close;
  o.read = streams::read;
  o.write = streams::write;
  o.read_byte = streams::read_byte;
  o.flush = streams::flush;
  o.sync = streams::sync;
  o.tell = streams::tell;
  o.seek = streams::seek;
  o.lock_range = streams::lock_range;
  o.release_range = streams::release_range;
  o.file_length = streams::file_length;
  o.pause_ms = host::pause_ms;
  o.share_check = host::share_check;
  o.remove = host::remove;
  o.remove_many = remove_many;
  o.get_file_time = streams::get_file_time;
  o.set_file_time = streams::set_file_time;
  o.take_after = streams::take_after;
  o.local_time = host::local_time;
  o.run_command = host::run_command;
  o.status = host::status;
  o.file_status = streams::file_status;
  o.list_directory = list_entries;
  o.rename = host::rename;
  o.rename_new = host::rename_new;
  o.lock_directory = host::lock_directory;
  o.unlock_directory = host::unlock_directory;
  o.sync_directory = host::sync_directory;
  o.free_space = host::free_space;
  o.may_change = host::may_change;
  o.lock_host_wide = host::lock_host_wide;
  o.unlock_host_wide = host::unlock_host_wide;
  o.may_read = host::may_read;
  o.clock_ms = clock_ms;
  o.wait_for_stop = host::wait_for_stop;
  o.stop_requested = host::stop_requested;
  return o;
}

// Filled by a function call during start-up, so static initializers in other source files must not
// rely on its entries being set yet.
Ops ops = real_ops();

// Overwrites every entry without synchronization, so no other thread may be calling through ops
// meanwhile.
void reset_ops() { ops = real_ops(); }

}  // namespace platform
