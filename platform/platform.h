// The platform layer: the only code that knows the operating system.
//
// It gives the rest of kolva the services a DOS program took from DOS and its
// run-time library: files opened with a DOS sharing mode, DOS text
// conventions, exclusive byte-range locks, the file-sharing check, pauses,
// file lengths and times, deleting, the clock and the command interpreter.
//
// Two hosts: Windows, and "POSIX", which here means Linux with glibc, since
// the layer needs open-file-description locks (F_OFD_SETLK) and
// fopencookie; see platform/posix/streams.cpp.
//
// Every call that a test must steer goes through the table `ops`, one
// process-wide instance that starts as `real_ops()`; tests replace single
// entries, put one back with `restore` or all with `reset_ops`. Every
// operation on an open File goes through it too, so a test can fail any of
// them. Nothing here prints or ends the process.
//
// Most entries take DOS paths and map them with `host_path`. The entries that
// look at or rearrange directories (status, listing, rename, free space, ...)
// take host paths, as `host_path` or `command_path` give them, because the
// collection's checks must see a directory exactly as the interpreter that
// runs kolva.bat sees it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Error codes after a failed open, numbered as DOS numbers them. Waiting
// cures a sharing violation and may cure a general failure; it never cures
// a missing file, a refused permission or a write-protected disk.
constexpr int error_not_found = 2;          // the file or a directory on its path
constexpr int error_too_many_open = 4;
constexpr int error_access_denied = 5;      // no permission, or no regular file
constexpr int error_write_protected = 19;   // a read-only file system
constexpr int error_general_failure = 31;   // any other failure of the host
constexpr int error_sharing_violation = 32;

// DOS sharing modes, passed unchanged to `Ops::open`.
constexpr int share_mode_deny_write = 32;
constexpr int share_mode_deny_none = 64;

// Time of last writing of a file, at the host's full precision.
struct FileTime {
  std::int64_t seconds = 0;      // since the Unix epoch
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
};

// What a path names, as its status tells.
enum class FileKind { regular, directory, link, other };

// The status of a file. `volume` and `index` together tell it from every
// other file on the host, whatever the path that led to it.
struct FileStatus {
  FileKind kind = FileKind::other;
  std::int64_t size = 0;
  FileTime written;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

// The same file (volume and index), with the same size and time of writing:
// nothing has changed it in between.
bool same_file_unchanged(const FileStatus& a, const FileStatus& b);
// The same file, whatever its size and time.
bool same_file(const FileStatus& a, const FileStatus& b);

// What `Ops::run_command` returns on POSIX when COMSPEC names no program on
// this host: the caller is to run the command with its own interpreter.
constexpr int use_builtin_interpreter = -2;

struct LocalTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

// What an open File holds; only the layer looks inside (platform/host.h).
struct Handle;

// A file opened through `Ops::open`: the host's handle of it, its buffer,
// how it was opened and the name it was opened by. Move-only; `Ops::close`
// ends it, and the destructor runs that for a file still open, so a file is
// closed on every path. An empty File is what a failed open gives.
class File {
 public:
  File() noexcept = default;
  explicit File(Handle* handle) noexcept : handle_(handle) {}
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  File& operator=(File&& other) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // The name given to `Ops::open`; empty once closed.
  const std::string& name() const noexcept;
  // Opened for reading only.
  bool read_only() const noexcept;
  // Closes through `ops.close`; 0 on success, or when nothing is open.
  int close();

  // For the layer itself.
  Handle* handle() const noexcept { return handle_; }
  Handle* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  Handle* handle_ = nullptr;
};

// What a file that kolva has just created takes of another (Ops::take_after),
// so that whoever uses the other can use it too. Where the host keeps no
// owners and permission bits of this kind (Windows), nothing.
enum class Likeness {
  // Its group and permission bits, and its owner too when kolva runs as
  // root: a new file of the BBS, made like MCONF.DAT. A directory lends its
  // read and write bits.
  group_and_mode,
  // Its owner and group when kolva runs as root, nothing otherwise: a file
  // of kolva's own, made like the directory it lies in.
  owner_as_root,
};

// A lock on a directory itself, not on a file in it: it stays with the
// directory whatever its files are replaced by. Held until released through
// `Ops::unlock_directory`, or until it dies. Move-only.
class DirectoryLock {
 public:
  DirectoryLock() noexcept = default;
  DirectoryLock(DirectoryLock&& other) noexcept
      : handle(std::exchange(other.handle, -1)), slot(other.slot) {}
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  explicit operator bool() const noexcept { return handle != -1; }

  // For the layer itself: the host's handle of the directory, -1 when none
  // is held, and which of the directory's locks it holds.
  std::intptr_t handle = -1;
  std::uint32_t slot = 0;
};

// A lock that one holder at a time has on the whole host, named by a
// directory's identity (not its spelling), as `Ops::lock_host_wide` took it:
// held until `Ops::unlock_host_wide`, the destructor or the end of the
// process gives it up. Move-only; an empty one holds nothing.
class HostLock {
 public:
  HostLock() noexcept = default;
  explicit HostLock(std::intptr_t native) noexcept : native_(native) {}
  HostLock(HostLock&& other) noexcept : native_(std::exchange(other.native_, none)) {}
  HostLock& operator=(HostLock&& other) noexcept;
  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  explicit operator bool() const noexcept { return native_ != none; }
  // Gives the lock up through `ops.unlock_host_wide`.
  void unlock();
  // For the layer itself: the descriptor or handle that holds it.
  std::intptr_t native() const noexcept { return native_; }
  std::intptr_t release() noexcept { return std::exchange(native_, none); }

 private:
  static constexpr std::intptr_t none = -1;
  std::intptr_t native_ = none;
};

// What `Ops::read_byte` gives for a read that failed: told apart from the
// end of the file, so that a failing disk never passes for a shorter file.
constexpr int read_error = -2;

// Where a seek counts from.
enum class Origin { start, end };

struct Ops {
  // Opens a file. `name` is a DOS path (see `host_path`); `mode` is one of
  // "r", "rt", "w", "w+", "rb", "wb", "r+b", "w+b", "a", or "wbx", which
  // creates a new file and fails when the name is taken (by a link too);
  // an "n" in the mode ("rn") fails on a link where POSIX can tell (Windows
  // opens what it points to: check the File's status against the name's);
  // a "u" ("r+bu") makes it unbuffered, each read and write going to the
  // file as it is made; `share` is a DOS sharing mode or 0 for none. Only regular files open. On
  // failure returns an empty File and stores a DOS error code in *error when
  // error is not null.
  File (*open)(const char* name, const char* mode, int share, int* error);
  // Closes the file, which is empty afterwards; 0 on success.
  int (*close)(File& file);
  // Reading and writing switch over by themselves: no seek is needed between.
  std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, File& file);
  std::size_t (*write)(const void* buffer, std::size_t size, std::size_t count, File& file);
  // The next byte, 0 to 255; -1 at the end of the file, read_error when the
  // read failed.
  int (*read_byte)(File& file);
  int (*flush)(File& file);
  // Forces what was written to the file onto the disk; 0 on success.
  int (*sync)(File& file);
  // The position, 64 bits on every host; -1 on failure.
  std::int64_t (*tell)(File& file);
  bool (*seek)(File& file, std::int64_t offset, Origin origin);
  // Exclusive byte-range lock on the file: fails at once when any byte of
  // the range is locked through another open; may reach past the end.
  bool (*lock_range)(File& file, std::uint32_t offset, std::uint32_t length);
  bool (*release_range)(File& file, std::uint32_t offset, std::uint32_t length);
  // Length in bytes of the open file as stored on disk; -1 on error.
  std::int64_t (*file_length)(File& file);
  void (*pause_ms)(unsigned milliseconds);
  // True where byte-range locking works (the DOS SHARE installation check).
  bool (*share_check)();
  // Deletes a file given by DOS path; 0 on success.
  int (*remove)(const char* name);
  // Deletes the files named by host paths (as `status` takes them), several
  // at once: where a deletion waits on the disk (a discard on SSDs), the
  // waits overlap. `results` gets 0 or -1 for each, in order; nothing is
  // noted of why one stayed (`remove`, tried on it alone, tells that).
  void (*remove_many)(const std::vector<std::string>& host_paths, std::vector<int>* results);
  bool (*get_file_time)(File& file, FileTime* time);
  bool (*set_file_time)(File& file, const FileTime& time);
  // Gives the open file what `likeness` takes of what the host path `like`
  // names (a link followed). 0 on success, or a DOS error code with the
  // reason noted (last_failure_reason).
  int (*take_after)(File& file, const char* like, Likeness likeness);
  LocalTime (*local_time)();
  // Runs one command through the command interpreter and waits for it.
  // Returns its exit status, -1 when no interpreter could be started, or
  // use_builtin_interpreter (POSIX only) when COMSPEC names none here.
  int (*run_command)(const char* command);

  // --- host paths from here on ---
  // The status of what a host path names, of a last link itself unless
  // `follow_link`. 0, or a DOS error code: error_not_found when nothing is
  // there.
  int (*status)(const char* host_path, bool follow_link, FileStatus* status);
  // The status of an open file; 0 or a DOS error code.
  int (*file_status)(File& file, FileStatus* status);
  // The names of a directory's entries, without "." and "..", in no
  // particular order. False when the directory cannot be read.
  bool (*list_directory)(const char* host_dir, std::vector<std::string>* names);
  // Gives a file a new name, replacing a file of that name (the name itself,
  // never what a link there points to). 0 on success.
  int (*rename)(const char* host_from, const char* host_to);
  // Gives a file a new name that nothing bears yet: fails, changing nothing,
  // when a file (or a link) of that name is there. 0 on success.
  int (*rename_new)(const char* host_from, const char* host_to);
  // Takes exclusive lock `slot` (0 to 63) of a directory, at once or not at
  // all: false when another open of the directory holds it (in this process
  // too) or the directory cannot be opened. Where the host cannot replace a
  // file that a program holds open (Windows), a lock on such a file already
  // stays with its name: there this takes nothing and always succeeds.
  bool (*lock_directory)(const char* host_dir, std::uint32_t slot, DirectoryLock* lock);
  void (*unlock_directory)(DirectoryLock& lock);
  // Forces a directory's entries (new names, renames) onto the disk.
  int (*sync_directory)(const char* host_dir);
  // Bytes that kolva may still write on the directory's file system; -1
  // when that cannot be found out.
  std::int64_t (*free_space)(const char* host_dir);
  // True when kolva may create and delete files in the directory.
  bool (*may_change)(const char* host_dir);
  // Takes the host-wide lock of a directory, which every kolva process of
  // the host meets whoever runs it (unlike lock_directory's, on Windows
  // too): the directory's identity, not its spelling, names it, and nothing
  // is created in it. 0, error_sharing_violation at once when another holds
  // it (in this process too), or another DOS error code when the directory
  // cannot be opened.
  int (*lock_host_wide)(const char* host_dir, HostLock* lock);
  // Gives it up; the lock is empty afterwards.
  void (*unlock_host_wide)(HostLock& lock);
  // True when kolva may read the file; else the reason is noted for
  // last_failure_reason.
  bool (*may_read)(const char* host_path);

  // --- running unattended ---
  // Milliseconds on a clock that only goes forward, from some start.
  std::int64_t (*clock_ms)();
  // Waits `milliseconds`, or less when a stop is requested meanwhile (see
  // catch_stop_requests). True when one has been requested.
  bool (*wait_for_stop)(unsigned milliseconds);
  // True once a stop has been requested.
  bool (*stop_requested)();
};

extern Ops ops;

// The table of the real operating-system functions.
Ops real_ops();
// Puts `ops` back to `real_ops()`.
void reset_ops();
// Puts one entry back to the real function: restore(&Ops::open).
template <typename Entry>
void restore(Entry Ops::*entry) {
  ops.*entry = real_ops().*entry;
}

// Maps a DOS path to a host path. Backslash and slash both separate. Each
// component is matched ASCII-case-insensitively against what exists; a
// component that exists in no case is taken as given. A drive prefix "X:"
// maps to the directory named by the environment variable DOS_DRIVE_X, or to
// the root directory when that is not set. On Windows the file system matches
// case itself, and a drive whose DOS_DRIVE_X is not set is the real drive.
std::string host_path(const char* dos_path);

// A directory of kolva.cfg, or a path of kolva.bat, as the interpreter that
// runs kolva.bat resolves it: on POSIX through the drive map; on Windows the
// path as it stands, kolva.cfg's directories being real Windows paths
// whatever DOS_DRIVE_X says.
std::string command_path(const char* dos_path);

// The DOS paths of one import, resolved once: while a PathCache lives,
// `host_path` (and the DOS-path entries of `ops`) read each directory of a
// drive once and take names from that reading, instead of looking at every
// component again for every file. The host tells of every name made,
// removed or renamed in a directory read so (inotify on Linux), and that
// directory is read again; a name missing from a reading clears the cache,
// and so does a cached path that is gone when opened. A path therefore leads
// where a fresh lookup would. Only paths on a drive that DOS_DRIVE_X maps
// are cached. Nothing outlives the
// scope; a scope made inside another stands in for it until it ends. On
// Windows the file system matches case itself and this holds nothing.
class PathCache {
 public:
  PathCache();
  ~PathCache();
  PathCache(const PathCache&) = delete;
  PathCache& operator=(const PathCache&) = delete;

  struct State;

 private:
  State* state_ = nullptr;
};

// A DOS path that `host_path` maps to the given host path, so that a path
// from `command_path` can be handed to `Ops::open`: on POSIX the path itself;
// on Windows a path whose drive DOS_DRIVE_X would move elsewhere is given in
// the \\?\ form, which names the real drive.
std::string dos_path_for(const std::string& host_path);

// The environment variable a DOS path's drive letter needs, when it is not
// set; empty when the path has no drive letter or its drive is mapped. On
// POSIX an unmapped drive would resolve from the root directory; on Windows
// every drive letter is a real drive and this is always empty.
std::string unmapped_drive(const char* dos_path);

// The current directory as an absolute host path; "." when it cannot be
// found out.
std::string current_directory();

// True when `stream` writes to the systemd journal: the environment
// variable JOURNAL_STREAM names the device and inode of the stream's file
// ("DEV:INODE", as the service manager sets it). A program that inherited
// the variable but writes elsewhere is told apart by the numbers. Always
// false on Windows.
bool is_journal(std::FILE* stream);

// The host's own switch that asks a console program for its help ("/?" on
// Windows), taken beside --help; nullptr where the host has none.
const char* native_help_switch();

// From now on the host's requests to stop the process (SIGTERM and SIGINT on
// POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows) no longer end
// it: they are noted, Ops::stop_requested tells of them and Ops::wait_for_stop
// returns at once. For the rest of the process; false when they cannot be
// caught.
bool catch_stop_requests();

// From now on a write to a pipe or socket whose reader has gone fails (with
// "Broken pipe") instead of ending the process (SIGPIPE on POSIX). For the
// rest of the process; nothing on Windows, where no such signal exists.
void ignore_broken_pipes();

// Writes `text` to the stream of the process's log (standard output or
// error) without ever blocking for long: a reader who takes nothing for
// `wait_ms`, a reader gone, or a stop request (see catch_stop_requests)
// ends the write, which then returns false with the reason noted for
// last_failure_reason. Part of the text may have gone out. A stream that
// is no descriptor of the host is written as it stands.
bool write_log(std::FILE* stream, const std::string& text, unsigned wait_ms);

// The operating system's words for the last failure this thread met in the
// layer (an open, a delete, a read, a write, forcing onto the disk), "" when
// there is none: the reason beside a fixed text such as "Unable to open".
std::string last_failure_reason();
// That failure was a permission the user kolva runs as does not have.
bool last_failure_denied();

// --- the process's surroundings (posix/process.cpp, win/process.cpp) ---

// An environment variable's value; nothing when it is not set (the same on
// both hosts: platform/directory.cpp).
std::optional<std::string> get_environment(const char* name);
// Sets an environment variable for this process and the programs it starts.
bool set_environment(const char* name, const std::string& value);
// Makes `host_dir` the current directory: "" on success, else the system's
// reason.
std::string change_directory(const std::string& host_dir);
// The user kolva runs as, for texts about permissions: "bbs (uid 1000)".
std::string user_name();
// What a file kolva creates now would take of `like` (Ops::take_after), in
// words ("owner bbs (uid 1000), group bbs (gid 1000), mode 0660"), and in
// `*can_give` whether kolva's user may give it that.
std::string likeness_of(const char* like, Likeness likeness, bool* can_give);

}  // namespace platform
