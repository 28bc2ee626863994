// Conference message files: the header file M%04d.PTR (239-byte records), the
// index file M%04d.IDX (16-byte records) and the text file M%04d.TXT (text
// entries found through their headers), in MWORK under the BBS directory.
// Each is an object owning its file, opened by the base (Base::open_ptr,
// open_idx, open_txt), created when missing unless the base is read-only.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/files.h"
#include "bbsdata/records.h"
#include "shareio/share.h"

namespace bbsdata {

// Reported with these names when they cannot be had.
constexpr const char* ptr_name = "Conference PTR file";
constexpr const char* idx_name = "Conference IDX file";
constexpr const char* txt_name = "Conference TXT file";

class PtrFile : public RecordFile<PtrRecord> {
 public:
  using RecordFile::RecordFile;
  PtrRecord read_ptr(std::uint16_t n) { return read(n); }
  void write_ptr(std::uint16_t n, const PtrRecord& r) { write(n, r); }
  // The header appended as record count + 1 (RecordFile::append).
  std::uint32_t append_ptr(const PtrRecord& r, const std::function<void(std::uint32_t)>& check) {
    return append(r, check);
  }
  // Whole records only: a partial one at the end is not counted.
  std::uint16_t count_ptr() { return count(); }
};

class IdxFile : public RecordFile<IdxRecord> {
 public:
  using RecordFile::RecordFile;
  IdxRecord read_idx(std::uint16_t n) { return read(n); }
  void write_idx(std::uint16_t n, const IdxRecord& r) { write(n, r); }
  std::uint16_t count_idx() { return count(); }

  // The records ascend by message number, compared as signed numbers; both
  // searches rely on it. Results are wider than 16 bits so that record 32768
  // is not mistaken for a negative.
  // The record carrying exactly `message_number`, or -1.
  std::int32_t find_idx_exact(std::int32_t message_number);
  // The first record whose number is at least `message_number`, or -1.
  std::int32_t find_idx_from(std::int32_t message_number);

 private:
  std::int32_t bisect(std::int32_t key, std::int32_t count, bool* found);
};

// The text file: a plain sequence of entries, each a 4-byte head and its
// text. The caller places what it writes; nothing here reads or rewrites an
// entry of its own accord.
class TxtFile {
 public:
  TxtFile(std::string path, Access access) : file_(std::move(path), txt_name, access) {}

  // The file's length, -1 when it cannot be taken.
  std::int64_t length() { return file_.length(); }
  // Writes the pieces as one entry at the end of the file, under one lock
  // on the bytes they take there (KeptFile::append); `check` is given the
  // entry's offset before anything is written. Returns the offset.
  std::uint32_t append(const Piece* pieces, int piece_count,
                       const std::function<void(std::uint32_t)>& check) {
    return file_.append(1, pieces, piece_count, check);
  }
  // `length` bytes (under 2 GiB) from `offset`, which must lie within the
  // file: the whole 32 KiB pieces under one lock, the rest under another,
  // each lock taken in pieces of at most shareio::lock_piece_limit bytes,
  // retried by reopening as the records are.
  void read_txt(std::uint32_t offset, std::uint8_t* data, std::uint32_t length);
  void sync() { file_.sync(); }
  void close() { file_.close(); }

 private:
  KeptFile file_;
};

// The three files of one conference, open together for a posting.
struct Conference {
  std::uint16_t number;
  PtrFile ptr;
  IdxFile idx;
  TxtFile txt;
};

}  // namespace bbsdata
