// The TriBBS data files and record access: where each file lives, its record
// layout, its opener, its record transfers and its count.
//
// Each record type is its file image; the fields this system interprets are
// read and changed in place through the accessors below, so every other byte
// goes back to the file exactly as it came. Fatal conditions go to
// `error_hook`; a failed transfer is retried by closing and reopening.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bbsdata {

// --- record images ---------------------------------------------------------

struct SysDat1Record {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t system_message_count = 99;   // u16
  static constexpr std::size_t alias_index_enabled = 157;   // u16
  std::array<std::uint8_t, size> image{};
};
static_assert(SysDat1Record::alias_index_enabled + 2 <= SysDat1Record::size);

struct SysDat2Record {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t main_directory = 0;  // NUL-terminated text
  std::array<std::uint8_t, size> image{};
};

struct NodeRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> image{};
};

struct DoorsTmpRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> image{};
};

struct MconfRecord {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t header_word = 2;               // u16
  static constexpr std::size_t highest_message_number = 102;  // i32
  std::array<std::uint8_t, size> image{};
};
static_assert(MconfRecord::highest_message_number + 4 <= MconfRecord::size);

struct FareaRecord {
  static constexpr std::size_t size = 1280;
  std::array<std::uint8_t, size> image{};
};

struct UserRecord {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t messages_posted = 181;  // u32
  std::array<std::uint8_t, size> image{};
};
static_assert(UserRecord::messages_posted + 4 <= UserRecord::size);

std::uint16_t system_message_count(const SysDat1Record& r);
void set_system_message_count(SysDat1Record& r, std::uint16_t v);
std::uint16_t alias_index_enabled(const SysDat1Record& r);
std::string main_directory(const SysDat2Record& r);
std::uint16_t header_word(const MconfRecord& r);
std::int32_t highest_message_number(const MconfRecord& r);
void set_highest_message_number(MconfRecord& r, std::int32_t v);
std::uint32_t messages_posted(const UserRecord& r);
void set_messages_posted(UserRecord& r, std::uint32_t v);

// A NUL-terminated text field of `width` bytes: the text up to its NUL (or the
// whole width when none comes), and a store that cuts the text to width - 1
// characters and zero-fills the rest of the field.
std::string get_text(const std::uint8_t* field, std::size_t width);
void set_text(std::uint8_t* field, std::size_t width, std::string_view text);

// --- process-wide state ----------------------------------------------------

struct FileState {
  std::array<char, 81> bbs_dir{};  // at most 80 characters and the NUL
  SysDat1Record sysdat1_record;
  SysDat2Record sysdat2_record;
  NodeRecord node_record;
  DoorsTmpRecord doors_tmp_record;
  MconfRecord mconf_record;
  FareaRecord farea_record;
  UserRecord user_record;
  std::FILE* mconf_file = nullptr;
  std::FILE* farea_file = nullptr;
  std::FILE* users_file = nullptr;
  // For tools that only look: every file opened "rb", nothing created, and
  // any write refused as a write error.
  bool read_only = false;
};

extern FileState files;

// Zero-fills the buffers and forgets the handles (tests; it closes nothing).
void reset_files();
// Sets bbs_dir from a text, cut to 80 characters. Returns false when cut.
bool set_bbs_dir(std::string_view directory);

// --- error reporting ---------------------------------------------------------

// Reports a fatal condition, printf style; never returns to its caller.
using ErrorHook = void (*)(const char* format, ...);
extern ErrorHook error_hook;
// The initial hook: the formatted text (at most 1023 characters) on standard
// output, no line feed added, then exit status 1 through the normal exit path.
[[noreturn]] void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- the one-record files ----------------------------------------------------

void read_sysdat1();
void write_sysdat1();
void read_sysdat2();
void write_sysdat2();
void read_node();
void write_node();
void read_doors_tmp(const char* directory);
void write_doors_tmp(const char* directory);

// --- the kept-open files -----------------------------------------------------

void open_mconf();
void read_mconf(std::uint16_t n);
void write_mconf(std::uint16_t n);
std::uint16_t count_mconf();
void open_farea();
void read_farea(std::uint16_t n);
void write_farea(std::uint16_t n);
std::uint16_t count_farea();
void open_users();
void read_user(std::uint16_t n);
void write_user(std::uint16_t n);
std::uint16_t count_users();

// --- shared machinery for the record files of this and the other parts -----

// A record transfer tried this often in all before it is reported.
constexpr int transfer_attempts = 11;

// Reported, with the file's name, when a range stayed locked through the
// whole wait of a transfer.
constexpr const char* locked_format = "Record locked by another program: %s";

// "%s\<rest>" with bbs_dir.
std::string bbs_path(std::string_view rest);

// Opens `path` as a kept-open file: "r+b" deny-none, or, when it does not
// exist, created with "w+b". Reports "Unable to open: <what>" when neither works.
void open_kept(std::FILE** handle, const std::string& path, const char* what);

// Forces what was written to `stream` onto the disk; reports "Disk write
// error: <name>" when that fails.
void sync_file(std::FILE* stream, const char* name);

// One piece of a record: `count` items of `size` bytes.
struct Piece {
  std::uint8_t* data;
  std::uint16_t size;
  std::uint16_t count;
};

enum class Direction { read, write };

// Moves the pieces back to back at byte `offset` of the file in `*handle`, each
// piece under its own lock. Every attempt after the first closes the stream
// and runs `reopen`. After `transfer_attempts` failures reports "Disk read
// error: <name>" or "Disk write error: <name>"; a lock that did not come
// within the one wait of all attempts together, "Record locked by another
// program: <name>".
void transfer_pieces(std::FILE** handle, void (*reopen)(), const char* name,
                     std::uint32_t offset, const Piece* pieces, int piece_count,
                     Direction direction);

// Byte offset of record n (1 to 32768) of `record_size`-byte records; a
// number outside that range is reported as a read or write error of `name`.
std::uint32_t record_offset(std::uint16_t n, std::uint32_t record_size, const char* name,
                            Direction direction);

// Records of `record_size` bytes in the open file; a count beyond 16 bits is
// reported as "Too many records: <name>".
std::uint16_t count_records(std::FILE* stream, std::uint32_t record_size, const char* name);

}  // namespace bbsdata
