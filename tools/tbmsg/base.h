// Read-only access to a TriBBS message base for the tool: where the base is,
// the three files of a conference, text entries and their plain text.
//
// A MessageBase is a read-only bbsdata::Base with MCONF.DAT kept open, and a
// ConferenceFiles owns the files of one conference; any number of either may
// be open at once. Every file is opened "rb" deny-none and every transfer is
// a locked one, so nodes may be live. Nothing here writes, creates or
// prints; what cannot be read is raised as a kolva::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"

namespace tbmsg {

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

// The three files of a conference as they stood when opened. A file that
// does not exist is not opened and reads as empty.
class ConferenceFiles {
 public:
  // Opens what exists of the conference's files in `base`. A file that is
  // there but will not open is raised as "Unable to open: M0001.PTR" and so
  // on, at once rather than after a second minute of retries.
  ConferenceFiles(const bbsdata::Base& base, std::uint16_t number);

  std::uint16_t number() const { return number_; }
  bool ptr_exists() const { return ptr_.has_value(); }
  bool idx_exists() const { return idx_.has_value(); }
  bool txt_exists() const { return txt_.has_value(); }
  std::int64_t ptr_bytes() const { return ptr_bytes_; }
  std::int64_t idx_bytes() const { return idx_bytes_; }
  std::int64_t txt_bytes() const { return txt_bytes_; }
  std::uint16_t ptr_count() const { return ptr_count_; }  // whole records
  std::uint16_t idx_count() const { return idx_count_; }

  // Record n (1 to the count) of the PTR or IDX file.
  bbsdata::PtrFields read_header(std::uint16_t record);
  bbsdata::IdxFields read_index(std::uint16_t record);

  // The index record carrying exactly `message_number`, or the first one
  // numbered at least that; -1 when there is none.
  std::int32_t find_exact(std::int32_t message_number);
  std::int32_t find_from(std::int32_t message_number);

  // `length` bytes (under 2 GiB) from `offset` of the TXT file, which must
  // lie within it: the whole 32 KiB pieces under one lock, the rest under
  // another.
  void read_txt(std::uint32_t offset, std::uint8_t* data, std::uint32_t length);

  // The entry at `offset` of the TXT file; with `head_only` its text is not
  // read.
  Entry read_entry(std::uint32_t offset, bool head_only = false);

 private:
  std::uint16_t number_;
  std::optional<bbsdata::PtrFile> ptr_;
  std::optional<bbsdata::IdxFile> idx_;
  std::optional<bbsdata::KeptFile> txt_;
  std::int64_t ptr_bytes_ = 0;
  std::int64_t idx_bytes_ = 0;
  std::int64_t txt_bytes_ = 0;
  std::uint16_t ptr_count_ = 0;
  std::uint16_t idx_count_ = 0;
};

// A BBS's message base, looked at and never changed.
class MessageBase {
 public:
  // The base in `directory`, or, when it is empty, in the one SYSDAT2.DAT of
  // the current directory names, as the importer finds it. Raised when
  // neither gives a usable directory.
  explicit MessageBase(const std::string& directory);

  const bbsdata::Base& base() const { return base_; }

  // The number of conferences MCONF.DAT holds. Without MCONF.DAT there is
  // no base at all: raised, and hint() says where it was looked for. The
  // file stays open for highest().
  std::uint16_t conference_count();
  // Raised unless MCONF.DAT holds conference `number`.
  void require_conference(std::uint16_t number);
  // The highest message number MCONF.DAT gives conference `number`.
  std::int32_t highest(std::uint16_t number);

  ConferenceFiles open_conference(std::uint16_t number) const {
    return ConferenceFiles(base_, number);
  }

  // Where MCONF.DAT was looked for, once it could not be opened; else empty.
  const std::string& hint() const { return hint_; }

 private:
  // MCONF.DAT, opened at its first use and kept open.
  bbsdata::MconfFile& mconf();

  bbsdata::Base base_;
  std::optional<bbsdata::MconfFile> mconf_;
  std::string hint_;
};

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
