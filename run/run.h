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

// Size of each of the three blocks of a message.
constexpr std::size_t block_size = 40000;
// The body stops before it would reach this many bytes.
constexpr std::size_t body_limit = 40000;
constexpr int body_line_limit = 200;
// A line of the body is read in pieces of at most this many characters.
constexpr std::size_t line_piece = 255;

// Obtains a block of `size` bytes, or nullptr; released with delete[].
using BlockSource = std::uint8_t* (*)(std::size_t size);
std::uint8_t* obtain_block(std::size_t size);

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
  // A stop request ended the wait for the posting lock: nothing was written.
  bool stopped = false;
  // What failed once the header was written: the message is in the base and
  // must not be posted again, but its index record or counters may lag.
  std::optional<bbsdata::Error> unfinished;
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

// --- the message (run/message.cpp) -------------------------------------------

// What read_body left of the file: its lines and bytes from where it stopped
// to the end.
struct Unread {
  std::uint32_t lines = 0;
  std::uint32_t bytes = 0;
};
// Reads the body from `file` into `block` (block_size bytes): at most 200
// lines and 39999 bytes, each line followed by a NUL, an empty line stored as
// " ". Returns body_length. With `unread`, the rest of the file is read on
// and counted there.
std::uint16_t read_body(platform::File& file, std::uint8_t* block, Unread* unread = nullptr);

// The recipient's names as the message file gives them.
struct Recipient {
  std::array<char, 20> first_name{};
  std::array<char, 20> last_name{};
};

// Reads the recipient's names, the file's first two whitespace-separated
// words, as long as both stand on one line. Returns how many were read
// there: 0 for a file of nothing but blanks, 1 when the first word's line
// holds no second one (the second word would be the body's); a name not
// read is left empty. Nothing is carried from an earlier file.
int read_names(MessageText& text, Recipient& recipient);

// One message file dealt with: its name, the recipient's names as the file
// gave them, and what was stored; or, for a file without a recipient, the
// name it was set aside under and why, with nothing posted.
struct Delivery {
  std::string message_name;
  std::string first_name;
  std::string last_name;
  PostedMessage posted;
  // The file that was read and posted, as its open handle gave it.
  platform::FileStatus file;
  std::string set_aside_as;
  std::string set_aside_why;
};

// "\n %s Send to: %s %s" with control bytes of the names shown as '?'.
std::string delivery_line(const Delivery& delivery);

// Posts sdmsg.<counter> of the current directory: opens it once, never
// through a link, reads the recipient's names into `recipient`, then, with
// the posting lock held, the body from the same open file, writes everything
// of the message into the BBS and forces it onto the disk. Nothing when the
// file is not there; the file itself is left for the caller to delete once
// the delivery is shown. A file without a recipient is renamed
// sdmsg.N.empty or sdmsg.N.noname (never replacing a file) and nothing
// posted. A file that is there but cannot be opened or is no regular file is
// raised.
std::optional<Delivery> post_message_file(const RunConfig& config, int counter,
                                          Recipient& recipient, BlockSource blocks);
// The conference number of kolva.cfg as a record of MCONF.DAT, which holds
// `conferences`; raised as "Invalid conference number: N (...)" otherwise.
std::uint16_t checked_conference(std::int16_t number, std::uint16_t conferences);
// The posting itself, for a message file whose recipient is known; the body
// is read from `message` (from its start) once the posting lock is held.
PostedMessage post_message(const RunConfig& config, platform::File& message,
                           const std::string& recipient_full_name, BlockSource blocks);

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

// --- what TriBBS reads back and numbers (run/limits.cpp) ---------------------

// TriBBS takes a text entry's stored length as a signed 16-bit number, and
// its expander gives only a limit text for a text of 36864 bytes or more.
constexpr std::uint16_t stored_limit = 32767;
constexpr std::uint16_t expandable_limit = 36863;
// The last message number a conference can give, and the last record of its
// header and index files.
constexpr std::int32_t last_message_number = 2147483647;
constexpr std::uint32_t last_record = 32768;
// The longest TXT file: every offset in it fits the signed 32-bit long that
// a DOS program such as TriBBS seeks with.
constexpr std::int64_t txt_size_limit = 2147483647;

// Decides how the body of `length` bytes in `text` is stored. Compressed
// into `compressed` when the form is shorter than the body, the body at
// most 36863 bytes and the form at most 32767; else plain when the body is
// at most 32767 bytes; else its last line is left out and the question asked
// again. `compressed` and `work` hold block_size bytes. The result has all
// but the number.
PostedMessage fit_body(const std::uint8_t* text, std::uint16_t length, std::uint8_t* compressed,
                       std::uint8_t* work);

// Each raises "Conference N is full: ..." when conference N has no room for
// one more message.
void check_number_room(std::uint16_t conference, std::int32_t highest);
void check_record_room(std::uint16_t conference, std::uint32_t record);
void check_text_room(std::uint16_t conference, std::int64_t txt_length,
                     std::uint16_t stored_length);
// All three for a text entry of `stored_length` bytes, before anything of
// the message is written. Gives the conference's PTR, IDX and TXT files open
// for the posting.
bbsdata::Conference check_room(const bbsdata::Base& base, std::uint16_t conference,
                               std::uint16_t stored_length);

// --- locks between importers (run/locks.cpp) ----------------------------------
//
// The per-record locks keep TriBBS's nodes and the importer from tearing a
// record, but two importers would still both post sdmsg.1 of one home
// directory, or take the same record number of one conference. Two more locks,
// on sentinel bytes past every record and within 32-bit offsets, keep
// importers apart: one per home directory for the whole run, one per BBS for
// the posting of each message. A platform without byte-range locks runs no
// import at all.

constexpr std::uint32_t run_lock_offset = 0x7FFFFFF0u;      // in kolva.cfg
// The same locks on the home directory itself, which an editor saving
// kolva.cfg under a new file leaves where it was: with them the run and
// watch locks follow kolva.cfg by name.
constexpr std::uint32_t run_lock_slot = 0;
constexpr std::uint32_t watch_lock_slot = 1;
constexpr std::uint32_t posting_lock_offset = 0x7FFFFFF0u;  // in MWORK\MCONF.DAT
// A posting takes milliseconds: poll often, for the usual minute in all.
constexpr int posting_lock_attempts = 6000;
constexpr unsigned posting_lock_pause_ms = 10;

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

// Held for the posting of one message: taken once the BBS is known, released
// after the last write of the message, and on every way out of the scope.
// Raises "Another import is posting into this BBS" when the minute passes;
// a stop request ends the wait with nothing held (stopped()).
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

// Where the platform has no byte-range locks nothing keeps importers and
// the BBS's nodes apart: raises "Byte-range locks are not available here".
[[noreturn]] void fail_without_locks();

// --- screens and collection (run/screens.cpp) ----------------------------------

struct CollectionPlan;  // run/interpreter.h

void clear_screen();
// Runs a command through the command interpreter, or the built-in one where
// the host has none, with everything written so far on the screen first.
void run_command(const char* command);
// Writes kolva.bat (showing the banner meanwhile) and runs it. Raises
// "\nERROR   ERROR" when kolva.bat cannot be created. Where the built-in
// interpreter runs it, it does only what `plan` allows and notes there what
// it did (run/interpreter.h).
void run_collection(const RunConfig& config, CollectionPlan* plan = nullptr);
// The same without the banner, and with whatever the script or its
// interpreter would print discarded.
void run_collection_quietly(const RunConfig& config, CollectionPlan* plan = nullptr);
// The seven lines of kolva.bat as they are written, before CR LF translation.
std::string collection_script(const RunConfig& config);
void show_banner();
void show_no_files_screen();
void show_completion_screen();

// --- the collection's checks (run/collection.cpp) ---------------------------------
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

// --- the whole run (run/run.cpp) -------------------------------------------------

struct LogTarget;  // run/log.h
struct LogEntry;

// How an import goes about its work beside the plain run's screens.
struct ImportOptions {
  // No screens, no banner, nothing of the collection script: one line on
  // `log` for each posted message (see run/log.h), in the order posted;
  // without `log`, on standard output with its time.
  bool quiet = false;
  const LogTarget* log = nullptr;
  // False: only the message files standing in the home directory are
  // posted; kolva.bat is neither written nor run, the door never looked at.
  bool collect = true;
  // Asks platform::ops.stop_requested before the collection and before
  // each message; once it says yes the run ends there, as a run does that
  // has nothing more to post, with its locks released.
  bool heed_stop = false;
  // The watcher's settled look at the door: the collection takes only these
  // files, unchanged since. None: a plain run takes what its own note of
  // the door, just before the collection, finds.
  const std::vector<NotedFile>* settled = nullptr;
};

class Importer {
 public:
  explicit Importer(BlockSource blocks = obtain_block) : blocks_(blocks) {}
  explicit Importer(const ImportOptions& options, BlockSource blocks = obtain_block)
      : blocks_(blocks), options_(options) {}

  // One run, from kolva.cfg to the closing screen, with the run lock held
  // throughout. Raises a failure after the screens that stand before its
  // text; whatever it had open or locked is released either way.
  void run();

  // What the last run read and posted.
  const RunConfig& config() const { return config_; }
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  // The last run ended early on a stop request.
  bool stopped() const { return stopped_; }

 private:
  bool stopping();
  void post_home_files();
  void finish();
  void post_left_overs();
  std::string post_collected();
  bool message_step(int counter);
  // A line of the screen, or with `quiet` its log entry.
  void show_line(const std::string& screen_line, const LogEntry& log_entry);
  void show_failure_head();
  [[noreturn]] void fail_on_banner(const std::string& problem);

  BlockSource blocks_;
  ImportOptions options_;
  bool stopped_ = false;
  RunConfig config_;
  Recipient recipient_;
  std::vector<Delivery> deliveries_;
  int set_aside_ = 0;  // files without a recipient, renamed and not posted
  // While set, delivery lines wait in deferred_lines_ instead of being printed.
  bool defer_delivery_ = false;
  std::string deferred_lines_;
};

}  // namespace run
