// The import run: the message read from its file, its posting into the
// conference, the collection script and the console screens, and the
// Importer that goes through the stages (kolva.cfg in run/config.h, the
// setup checks in run/setup.h, the message files in run/message_files.h,
// the collection's checks in run/collection.h, the locks in run/locks.h).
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
#include <vector>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "platform/platform.h"
#include "run/collection.h"
#include "run/config.h"
#include "run/text.h"

namespace run {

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

// --- the posting lock (run/locks.cpp) -----------------------------------------
//
// The lock per BBS for the posting of each message (see run/locks.h).

constexpr std::uint32_t posting_lock_offset = 0x7FFFFFF0u;  // in MWORK\MCONF.DAT
// A posting takes milliseconds: poll often, for the usual minute in all.
constexpr int posting_lock_attempts = 6000;
constexpr unsigned posting_lock_pause_ms = 10;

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
