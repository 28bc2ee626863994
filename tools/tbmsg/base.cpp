// Read-only access to the message base through the BBS layer's read-only
// base and its file objects. Never writes; never prints.
#include "tools/tbmsg/base.h"

#include <array>
#include <memory>

#include "platform/error.h"
#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace tbmsg {
namespace {

// Whether a file is there to be opened. A file that exists but will not open
// is reported at once, rather than after a second minute of retries.
bool exists(const bbsdata::Base& base, std::uint16_t conference, const char* extension) {
  std::string path = base.conference_path(conference, extension);
  int error = 0;
  // Found out by opening the file in the mode meant for reading it, so a sharing conflict shows up
  // here and not only at the real open.
  platform::File file = shareio::open_retry(path.c_str(), "rb", platform::share_mode_deny_none, &error);
  if (file) return true;
  // Only this error means the file is missing. Any other one is raised, since treating it as
  // missing would make an existing file read as empty.
  if (error == platform::error_not_found) return false;
  kolva::fail_with("Unable to open: " + bbsdata::conference_file_name(conference, extension));
}

template <typename File>
std::int64_t length_of(File& file, std::uint16_t conference, const char* extension) {
  // A negative length signals failure. It must not get into the stored sizes, against which
  // read_entry checks its offsets.
  std::int64_t length = file.length();
  if (length < 0)
    kolva::fail_with("Cannot take the length of " +
                         bbsdata::conference_file_name(conference, extension));
  return length;
}

std::string locate(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty()) {
    // Reached only when no directory was given: SYSDAT2.DAT is not read otherwise, so a caller
    // that names a directory does not need the file.
    dir = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
    if (dir.empty()) kolva::fail_with("SYSDAT2.DAT names no BBS directory");
  }
  // A cut directory would name another tree.
  if (dir.size() > bbsdata::Base::directory_limit)
    kolva::fail_with("The BBS directory is longer than 80 characters: " + dir);
  return dir;
}

}  // namespace

// --- a conference ----------------------------------------------------------------

ConferenceFiles::ConferenceFiles(const bbsdata::Base& base, std::uint16_t number)
    : number_(number) {
  // All three are probed before any is opened to be kept, so a file that will not open is reported
  // before the object holds anything.
  bool ptr = exists(base, number, "PTR");
  bool idx = exists(base, number, "IDX");
  bool txt = exists(base, number, "TXT");
  // For a missing file the optional stays empty and the size and count keep their initial 0. The
  // other methods rely on this pairing.
  if (ptr) {
    ptr_.emplace(base.open_ptr(number));
    // Sizes and counts are taken once, here. Records or text that a live node appends later lie
    // beyond them and are not seen through this object.
    ptr_bytes_ = length_of(*ptr_, number, "PTR");
    ptr_count_ = ptr_->count();
  }
  if (idx) {
    idx_.emplace(base.open_idx(number));
    idx_bytes_ = length_of(*idx_, number, "IDX");
    idx_count_ = idx_->count();
  }
  if (txt) {
    txt_.emplace(base.open_txt(number));
    txt_bytes_ = length_of(*txt_, number, "TXT");
  }
}

// Records are read only up to the counts, which are 0 for a missing file.
bbsdata::PtrFields ConferenceFiles::read_header(std::uint16_t record) {
  return bbsdata::decode_ptr(ptr_->read(record));
}

bbsdata::IdxFields ConferenceFiles::read_index(std::uint16_t record) {
  return bbsdata::decode_idx(idx_->read(record));
}

std::int32_t ConferenceFiles::find_exact(std::int32_t message_number) {
  // A missing index gives the same -1 as a number that is not found; idx_exists() tells the two
  // apart.
  return idx_ ? bbsdata::find_idx_exact(*idx_, message_number) : -1;
}

std::int32_t ConferenceFiles::find_from(std::int32_t message_number) {
  return idx_ ? bbsdata::find_idx_from(*idx_, message_number) : -1;
}

void ConferenceFiles::read_txt(std::uint32_t offset, std::uint8_t* data, std::uint32_t length) {
  // Dereferences txt_ without a test, so the file must exist. read_entry ensures this by its size
  // check: with 0 bytes, even offset 0 fails, as 0 + 4 > 0.
  bbsdata::read_txt(*txt_, offset, data, length);
}

Entry ConferenceFiles::read_entry(std::uint32_t offset, bool head_only) {
  Entry e;
  e.offset = offset;
  // Computed in 64 bits because the offset comes from a file and may be anything: 0xFFFFFFFF + 4
  // would wrap to 3 in 32 bits and seem to lie inside the file.
  std::int64_t text_start = std::int64_t{offset} + bbsdata::TxtEntry::head_size;
  if (text_start > txt_bytes_) return e;  // outside; a missing file has no bytes
  std::array<std::uint8_t, bbsdata::TxtEntry::head_size> head{};
  read_txt(offset, head.data(), static_cast<std::uint32_t>(head.size()));
  // Length and flag are filled in before the text is checked, so a caller can still show them for
  // an entry that is past_end.
  e.stored_length = bbsdata::le::load16(&head[bbsdata::TxtEntry::stored_length]);
  e.compressed = bbsdata::le::load16(&head[bbsdata::TxtEntry::compressed]);
  // Ending exactly at the end of the file is whole: a head at 41 with length 8 ends at 41 + 4 + 8
  // = 53, which fits a file of 53 bytes but not one of 52.
  if (text_start + e.stored_length > txt_bytes_) {
    e.state = EntryState::past_end;
    return e;
  }
  e.state = EntryState::whole;
  // With head_only the state is whole and stored_length is set, yet stored is empty. Such an entry
  // must not go to entry_text, which takes stored_length bytes from stored.
  if (head_only || e.stored_length == 0) return e;
  e.stored.resize(e.stored_length);
  read_txt(static_cast<std::uint32_t>(text_start), e.stored.data(), e.stored_length);
  return e;
}

// --- the base ----------------------------------------------------------------------

MessageBase::MessageBase(const std::string& directory)
    : base_(locate(directory), bbsdata::Access::read_only) {}

bbsdata::MconfFile& MessageBase::mconf() {
  if (!mconf_) {
    try {
      mconf_.emplace(base_.open_mconf());
    } catch (const kolva::Error&) {
      std::string path = base_.path("MWORK\\MCONF.DAT");
      std::string host = platform::host_path(path.c_str());
      // The host path is added only when it differs from the DOS-style one, so the hint does not
      // name the same path twice.
      hint_ = "looked for " + path + (host == path ? "" : ", which is " + host + " here");
      // Passes on the original error unchanged; the hint is set beforehand, so the caller can read
      // it once it has caught the error.
      throw;
    }
  }
  return *mconf_;
}

std::uint16_t MessageBase::conference_count() { return mconf().count(); }

void MessageBase::require_conference(std::uint16_t number) {
  std::uint16_t count = conference_count();
  if (number > count)
    kolva::fail_with("not a conference of MCONF.DAT, which holds " + std::to_string(count));
}

std::int32_t MessageBase::highest(std::uint16_t number) {
  return bbsdata::highest_message_number(mconf().read(number));
}

// --- texts ---------------------------------------------------------------------------

Text split_lines(const std::uint8_t* bytes, std::uint32_t length) {
  Text t;
  t.length = length;
  std::string line;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (bytes[i] == 0) {
      // Every NUL ends a line, even directly after another: the bytes "Hi", NUL, NUL give "Hi" and
      // an empty line.
      t.lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(bytes[i]);
    }
  }
  // The length is tested first, as an empty text has no last byte to look at; it stays in state
  // lines with no lines.
  if (length > 0 && bytes[length - 1] != 0) {
    t.state = TextState::not_lines;
    t.lines.push_back(line);
  }
  return t;
}

Text entry_text(const Entry& entry) {
  // An empty vector may give a null data(), so a text of length 0 gets the address of this byte
  // instead and the pointer is valid in both cases.
  static const std::uint8_t nothing = 0;
  const std::uint8_t* source = entry.stored.empty() ? &nothing : entry.stored.data();
  if (entry.compressed == 0) return split_lines(source, entry.stored_length);
  // An unknown flag is reported, not guessed at: the result has no lines and a length of 0.
  if (entry.compressed != 1) {
    Text t;
    t.state = TextState::bad_flag;
    return t;
  }
  // The expander sets up its work area itself: neither needs clearing.
  auto expanded = std::make_unique_for_overwrite<std::uint8_t[]>(codec::expand_destination_size);
  auto work = std::make_unique_for_overwrite<std::uint8_t[]>(codec::expand_work_size);
  codec::Result r = codec::expand(source, entry.stored_length, expanded.get(),
                                  codec::expand_destination_size, work.get(),
                                  codec::expand_work_size);
  // Any status but ok becomes limit, and what had been expanded by then is dropped. The lzss
  // filter and kolva-sample show a space and two NULs in this case; here the caller gets the state
  // and no lines.
  if (r.status != codec::Status::ok) {
    Text t;
    t.state = TextState::limit;
    return t;
  }
  return split_lines(expanded.get(), r.length);
}

}  // namespace tbmsg
