// Read-only access to a TriBBS message base for the tool: where the base is,
// the three files of a conference, text entries and their plain text.
//
// Every file is opened "rb" deny-none through the BBS layer in its read-only
// mode, and every transfer is a locked one, so nodes may be live. Nothing
// here writes, creates or prints. A condition the BBS layer reports through
// error_hook comes back as a thrown BaseError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"

namespace tbmsg {

// The base cannot be read; `text` says why, `hint` (when not empty) where
// the tool looked.
struct BaseError {
  explicit BaseError(std::string why, std::string where = "")
      : text(std::move(why)), hint(std::move(where)) {}
  std::string text;
  std::string hint;
};

// For the span of one command: the BBS layer in read-only mode with the
// tool's error hook. Closes what the tool opened and puts back the hook, the
// mode and the sharing flag when it ends.
struct BaseAccess {
  BaseAccess();
  ~BaseAccess();
  BaseAccess(const BaseAccess&) = delete;
  BaseAccess& operator=(const BaseAccess&) = delete;

 private:
  bbsdata::ErrorHook saved_hook;
  std::uint16_t saved_share;
};

// Sets bbs_dir from `directory`, or, when it is empty, from SYSDAT2.DAT in the
// current directory. Throws BaseError when neither gives a usable directory.
void locate_base(const std::string& directory);

// The number of conferences MCONF.DAT holds. Without MCONF.DAT there is no
// base at all: throws BaseError, saying where it was looked for. Leaves the
// file open for read_mconf.
std::uint16_t conference_count();
// Throws BaseError unless MCONF.DAT holds conference `number`.
void require_conference(std::uint16_t number);

// "M0001.PTR" and so on, for messages to the sysop.
std::string file_name(std::uint16_t conference, const char* extension);

// The three files of a conference as they stood when opened. A file that
// does not exist is not opened and reads as empty.
struct ConferenceFiles {
  std::uint16_t number = 0;
  bool ptr_exists = false;
  bool idx_exists = false;
  bool txt_exists = false;
  std::int64_t ptr_bytes = 0;
  std::int64_t idx_bytes = 0;
  std::int64_t txt_bytes = 0;
  std::uint16_t ptr_count = 0;  // whole records
  std::uint16_t idx_count = 0;
};

ConferenceFiles open_conference(std::uint16_t number);
void close_conference();

// Record n (1 to the count) of the open PTR or IDX file.
bbsdata::PtrFields read_header(std::uint16_t record);
bbsdata::IdxFields read_index(std::uint16_t record);

// `length` bytes (under 2 GiB) from `offset` of the open TXT file, which
// must lie within it: the whole 32 KiB pieces under one lock, the rest under
// another.
void read_txt(std::uint32_t offset, std::uint8_t* data, std::uint32_t length);

enum class EntryState {
  whole,     // head and text lie inside the TXT file
  outside,   // not even the 4-byte head fits before the end of the file
  past_end,  // the head fits, its text runs past the end of the file
};

struct Entry {
  EntryState state = EntryState::outside;
  std::uint32_t offset = 0;
  std::uint16_t stored_length = 0;  // from the head, when it fits
  std::uint16_t compressed = 0;     // the flag as stored
  std::vector<std::uint8_t> stored;  // the text bytes, when whole
};

// The entry at `offset` of the open TXT file; with `head_only` its text is
// not read.
Entry read_entry(const ConferenceFiles& files, std::uint32_t offset, bool head_only = false);

enum class TextState {
  lines,      // NUL-terminated lines (or nothing at all)
  not_lines,  // bytes remain after the last NUL
  limit,      // compressed, and its expansion ran into the limit
  bad_flag,   // the compressed flag is neither 0 nor 1
};

struct Text {
  TextState state = TextState::lines;
  std::vector<std::string> lines;  // a last line without its NUL included
  std::uint32_t length = 0;        // plain bytes, NULs counted
};

// The plain text of a whole entry: its bytes, or their expansion.
Text entry_text(const Entry& entry);

// The lines of a plain text, each ended by a NUL.
Text split_lines(const std::uint8_t* bytes, std::uint32_t length);

}  // namespace tbmsg
