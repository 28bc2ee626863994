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

// A conference's header and index files are record files (PtrFile and
// IdxFile, bbsdata/files.h). Its text file is a KeptFile: a plain sequence
// of entries, each a 4-byte head and its text, each appended whole at the
// end (KeptFile::append, aligned to 1). The caller places what it writes;
// nothing here reads or rewrites an entry of its own accord.

// The index records ascend by message number, compared as signed numbers;
// both searches rely on it. Results are wider than 16 bits so that record
// 32768 is not mistaken for a negative.
// The record carrying exactly `message_number`, or -1.
std::int32_t find_idx_exact(IdxFile& idx, std::int32_t message_number);
// The first record whose number is at least `message_number`, or -1.
std::int32_t find_idx_from(IdxFile& idx, std::int32_t message_number);

// Reads `length` bytes (under 2 GiB) of the text file from `offset`, which
// must lie within the file: the whole 32 KiB pieces under one lock, the
// rest under another, each lock taken in pieces of at most
// shareio::lock_piece_limit bytes, retried by reopening as the records are.
void read_txt(KeptFile& txt, std::uint32_t offset, std::uint8_t* data, std::uint32_t length);

// The three files of one conference, open together for a posting.
struct Conference {
  std::uint16_t number;
  PtrFile ptr;
  IdxFile idx;
  KeptFile txt;
};

}  // namespace bbsdata
