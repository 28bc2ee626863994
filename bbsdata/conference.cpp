// Conference message files: their openers, the two searches of the IDX file
// by message number, and the TXT file's placing, writing and reading of
// entries' bytes. Raises its fixed texts only.
#include "bbsdata/conference.h"

#include <array>

#include "platform/platform.h"

namespace bbsdata {

PtrFile Base::open_ptr(std::uint16_t conference) const {
  return PtrFile(conference_path(conference, "PTR"), ptr_name, access_);
}

IdxFile Base::open_idx(std::uint16_t conference) const {
  return IdxFile(conference_path(conference, "IDX"), idx_name, access_);
}

KeptFile Base::open_txt(std::uint16_t conference) const {
  return KeptFile(conference_path(conference, "TXT"), txt_name, access_);
}

// --- the searches ------------------------------------------------------------

namespace {

// Bisection over records 1..count; ends early on an equal number. Returns the
// last record probed, and tells through `found` whether it held the key.
std::int32_t bisect(IdxFile& idx, std::int32_t key, std::int32_t count, bool* found) {
  std::int32_t lo = 1;
  std::int32_t hi = count;
  std::int32_t mid = 0;
  *found = false;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    std::int32_t number = decode_idx(idx.read(static_cast<std::uint16_t>(mid))).message_number;
    if (key >= number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (key == number) {
      *found = true;
      return mid;
    }
  }
  return mid;
}

}  // namespace

std::int32_t find_idx_exact(IdxFile& idx, std::int32_t message_number) {
  // Records counted from the file's end position, as the exact search has
  // always done; wider than 16 bits is refused rather than wrapped.
  std::int64_t end =
      platform::ops.seek(idx.file(), 0, platform::Origin::end) ? platform::ops.tell(idx.file()) : -1;
  std::int64_t count = end <= 0 ? 0 : end / static_cast<std::int64_t>(IdxRecord::size);
  if (count > 0xFFFF) kolva::fail("Too many records: %s", idx_name);
  bool found = false;
  std::int32_t mid = bisect(idx, message_number, static_cast<std::int32_t>(count), &found);
  return found ? mid : -1;
}

std::int32_t find_idx_from(IdxFile& idx, std::int32_t message_number) {
  std::int32_t count = idx.count();
  if (count == 0) return -1;
  bool found = false;
  std::int32_t m = bisect(idx, message_number, count, &found);
  // The bisection stops beside the place of a missing key; scan forward from there.
  for (std::int32_t r = m; r <= count; ++r)
    if (decode_idx(idx.read(static_cast<std::uint16_t>(r))).message_number >= message_number) return r;
  return -1;
}

// --- the text file ---------------------------------------------------------------

void read_txt(KeptFile& txt, std::uint32_t offset, std::uint8_t* data, std::uint32_t length) {
  constexpr std::uint16_t piece = 32768;
  std::array<Piece, 2> pieces{};
  int count = 0;
  if (length >= piece) pieces[count++] = Piece{data, piece, static_cast<std::uint16_t>(length / piece)};
  if (length % piece != 0)
    pieces[count++] =
        Piece{data + length / piece * piece, static_cast<std::uint16_t>(length % piece), 1};
  txt.transfer(offset, pieces.data(), count, Direction::read);
}

}  // namespace bbsdata
