// The import run: configuration, the loop over the door's message files, the
// posting of each message into the conference, the collection script and the
// console screens.
//
// One import is one Importer: it holds the configuration and the run lock
// for the span of a run, and passes each message's values from stage to
// stage as parameters and results. Nothing of a run outlives it, so an
// Importer runs again and again in one process. Every failure is raised as
// a bbsdata::Error carrying the text the sysop sees; the program's entry
// point prints it (run/cli.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "platform/platform.h"

namespace run {

// Settings from kolva.cfg. Texts are NUL-terminated within their size.
struct RunConfig {
  std::array<char, 20> sysop_first_name{};
  std::array<char, 20> sysop_last_name{};
  std::array<char, 20> home_dir{};
  std::array<char, 20> door_dir{};  // a slash in these two is a backslash
  std::int16_t conference_number = 0;
  std::array<char, 40> sysop_full_name{};
  // The words of kolva.cfg as they stand there, at most five and each whole
  // (up to 255 characters), for the checks that refuse what a cut would
  // change.
  std::vector<std::string> words;
  // Words after the fifth, which nothing reads (at most 1000 counted).
  std::size_t words_beyond = 0;
};

// --- text helpers (run/text.cpp) -------------------------------------------

// Removes one line feed at the end of the text, if there is one.
void chop_newline(char* text);
// Removes the spaces (0x20 only) at the start, then those at the end.
void strip_spaces(char* text);
// Upper-cases the first character of each space-separated word and
// lower-cases the others (ASCII letters only). Returns `text`.
char* capitalize_words(char* text);
// A message file's text, read in blocks through platform::ops.read (the
// stream applies the DOS text conventions) and handed out from memory, so a
// file of any size costs one call per block. A read that fails is raised as
// "Disk read error: NAME", never taken for the end of the file.
class MessageText {
 public:
  static constexpr std::size_t block = 16384;
  explicit MessageText(platform::File& file) : file_(file) {}
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  // The bytes read and not yet taken; empty only at the end of the file.
  std::string_view window();
  // Takes the first n bytes of the window.
  void take(std::size_t n) { at_ += n; }

 private:
  void fill();

  platform::File& file_;
  std::array<char, block> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};
// Reads one whitespace-separated word. Its first width - 1 characters go into
// `field` (NUL-terminated); the rest of the word is read and dropped, never
// taken as the next word. False, with the field unchanged, at the end of input.
bool read_word(MessageText& text, char* field, std::size_t width);
// Raises "Disk read error: NAME" for a read of a message file that failed:
// taken as its end, it would post a shortened message and delete the file.
[[noreturn]] void fail_message_read(const platform::File& file);
// Raises "Unable to open: NAME" for a message file that is there but does
// not open.
[[noreturn]] void fail_message_open(const std::string& name);
// "first last": the two words with one space between, cut to width - 1.
void join_names(char* out, std::size_t width, const char* first, const char* last);
// The text with every control byte (below 0x20, and 0x7F) shown as '?'.
std::string console_safe(const char* text);
// The text with its ASCII letters upper- or lower-cased, nothing else changed.
std::string upper_ascii(std::string text);
std::string lower_ascii(std::string text);

// --- configuration (run/config.cpp) ----------------------------------------------

// The words and the first five fields of kolva.cfg, a UTF-8 byte-order mark
// at its start skipped; nothing when the file cannot be opened or a read of
// it fails (nothing is printed here).
std::optional<RunConfig> read_config();
// Capitalises the sysop's names in place and builds sysop_full_name.
void build_sysop_name(RunConfig& config);
// A decimal integer at the start of `word`, as "%d" reads it: an optional
// sign, then digits. Values beyond 16 bits are held at the nearest end, so
// that they are refused as conference numbers rather than wrapping onto one.
bool parse_number(const char* word, std::int16_t* value);

// Opens a message file for reading as text, never through a link: an empty
// File when nothing is there; raised when it is there but is no regular
// file, cannot be opened, or was replaced between its look and its open
// (run/collection.cpp). *status is the open file's.
platform::File open_message_file(const std::string& name, platform::FileStatus* status);
// An unmapped drive in the BBS directory would resolve from the host's root
// directory: raised, naming the variable to set (run/collection.cpp).
void check_bbs_drive(const std::string& bbs_dir);
// Deletes a message file once it is posted; raised when it stays, since the
// next run would post it again (run/collection.cpp). With `posted`, only
// when the name still names that file: what was put there since was never
// posted, and is left for the next run to judge.
void delete_message_file(const std::string& name, const platform::FileStatus* posted = nullptr);

// --- locks between importers (run/locks.cpp) ----------------------------------
//
// Two importers would both post sdmsg.1 of one home directory: a lock on a
// sentinel byte past the end of kolva.cfg, within 32-bit offsets, keeps
// them apart for the whole run (the posting lock of each message is the
// TriBBS poster's, run/tribbs_poster.h). A platform without byte-range
// locks runs no import at all.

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

// --- the collection's checks (run/collection.cpp) ---------------------------------

struct CollectionPlan;  // run/interpreter.h
//
// Each check gives the text to show when it finds that the run cannot go on
// safely, and an empty text when all is well. They print nothing, and only
// the check after the collection changes files. The directories are those
// of kolva.cfg's words.

// What kolva.cfg and the two directories must be before kolva.bat may be
// written: five words; home and door directories of at most 19 characters,
// with nothing a command interpreter reads as an operator, on mapped drives;
// the home directory is the current one and kolva may create and delete
// files there; the door directory exists, is another one, and kolva may
// delete files in it, and every sdmsg.* there is a regular file. The
// directories are seen as the interpreter that runs kolva.bat will see them.
// Touches nothing.
std::string setup_problem(const RunConfig& config);
// The same checks without the door directory, which a run that does not
// collect never looks at.
std::string home_setup_problem(const RunConfig& config);
// Every problem those checks find, the one a run shows first: after one
// directory's problem the other directory is still looked at, for --check.
std::vector<std::string> setup_problems(const RunConfig& config, bool collect);

// The message files sdmsg.N standing in the current directory, in ascending
// order; a problem when the directory cannot be read or one of them is not
// a regular file.
struct MessageFiles {
  std::vector<int> numbers;
  std::string problem;
};
MessageFiles message_files_here();
// The N of a message file's name "sdmsg.N" (any case, N from 1 to 32767
// without a leading zero), or 0 for any other name.
int message_number_of(const std::string& name);

// A file as the collection's checks noted it; `name` as listed.
struct NotedFile {
  std::string name;
  platform::FileStatus status;
};

// The door's files sdmsg.N by their numbers; a problem when the door cannot
// be read.
using DoorMessages = std::vector<std::pair<int, NotedFile>>;
std::string list_door_messages(const RunConfig& config, DoorMessages* door);

// True when sdmsg.N here is a copy of the door's file of that number, or the
// start of one (written no earlier than it): a collection was cut short
// before it deleted the door's file, which the next collection copies over
// it. Posting it first would post the message twice, or a part of it. A
// problem when either cannot be read.
bool copy_of_door_file(const RunConfig& config, int n, const DoorMessages& door,
                       std::string* problem);
// What the door held just before the collection (its message files
// sdmsg.N, sorted by name; no other name is ever touched), and the home
// directory's own sdmsg.* files then.
struct CollectionNote {
  std::vector<NotedFile> door;
  std::vector<NotedFile> home;
};
// Notes the door and the home directory; a problem when either cannot be
// read or a door file is not a regular file.
std::string note_collection(const RunConfig& config, CollectionNote* note);
// Keeps of the noted door files those the collection is to take: one file
// of each number (the name that sorts first, byte by byte: SDMSG.1 before
// sdmsg.1; the other waits for the next collection), and with `settled`
// (the watcher's settled look) only the files found there unchanged in
// name, identity, size and time. The rest stay in the door for the next.
void choose_for_collection(CollectionNote* note, const std::vector<NotedFile>* settled);
// The built-in interpreter's plan for the noted files: the door and home
// directories as they are now, by identity. A problem when either cannot be
// looked at.
std::string plan_collection(const RunConfig& config, const CollectionNote& note,
                            CollectionPlan* plan);
// The home directory's room for the noted door files, with a margin.
std::string room_problem(const CollectionNote& note);
// After the collection, each noted door file must be gone from the door and
// whole in the home directory: where the built-in interpreter ran, the copy
// of exactly what it deleted (it compared the two, byte for byte); after
// another interpreter, a copy of the noted size. A door file still there
// (or one that came later, copied but not deleted) has its home copy
// removed again; "Door file not deleted: NAME" when it is as noted, and
// nothing when it changed since, as it waits for the next collection. A
// door file gone without a whole copy has the part that came through set
// aside as NAME.part (or NAME.part2, ..., never replacing one), so that it
// is never posted: "Door file lost in the collection: NAME". Returns every
// such text.
std::vector<std::string> verify_collection(const RunConfig& config, const CollectionNote& note,
                                           const CollectionPlan& plan);

}  // namespace run
