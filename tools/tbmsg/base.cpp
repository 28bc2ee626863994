// Read-only access to the message base through the BBS layer: the layer's
// read-only mode, its openers, record reads and retried transfers, with the
// tool's own error hook. Never writes; never prints.
#include "tools/tbmsg/base.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "bbsdata/le.h"
#include "codec/lzss.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace tbmsg {
namespace {

struct ToolState {
  std::uint16_t txt_conference = 0;  // for the reopen of a retried TXT read
  // The expander's destination and work area.
  std::array<std::uint8_t, codec::expand_destination_size> expanded{};
  std::array<std::uint8_t, codec::expand_work_size> work{};
  // What the caller had in the BBS layer's process-wide state, put back at the end.
  bbsdata::FileState saved_files;
  bbsdata::ConferenceState saved_conference;
};

ToolState state;

// The BBS layer's reports end the command, never the process: the tool
// gives the sysop its own message and exit status.
void throwing_hook(const char* format, ...) {
  std::array<char, 1024> text{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  throw BaseError{text.data()};
}

void close_handle(std::FILE*& stream) {
  if (stream != nullptr) platform::ops.close(stream);
  stream = nullptr;
}

void reopen_txt() { bbsdata::open_txt(state.txt_conference); }

// Whether a file is there to be opened. A file that exists but will not open
// is reported at once, rather than after a second minute of retries.
bool exists(std::uint16_t conference, const char* extension) {
  std::string path = bbsdata::conference_path(conference, extension);
  int error = 0;
  std::FILE* stream = shareio::open_retry(path.c_str(), "rb", shareio::share_deny_none, &error);
  if (stream != nullptr) {
    platform::ops.close(stream);
    return true;
  }
  if (error == platform::error_not_found) return false;
  throw BaseError{"Unable to open: " + file_name(conference, extension)};
}

std::int64_t length_of(std::FILE* stream, std::uint16_t conference, const char* extension) {
  std::int64_t length = platform::ops.file_length(stream);
  if (length < 0) throw BaseError{"Cannot take the length of " + file_name(conference, extension)};
  return length;
}

}  // namespace

void read_txt(std::uint32_t offset, std::uint8_t* data, std::uint32_t length) {
  constexpr std::uint16_t piece = 32768;
  std::array<bbsdata::Piece, 2> pieces{};
  int count = 0;
  if (length >= piece)
    pieces[count++] = bbsdata::Piece{data, piece, static_cast<std::uint16_t>(length / piece)};
  if (length % piece != 0)
    pieces[count++] = bbsdata::Piece{data + length / piece * piece,
                                     static_cast<std::uint16_t>(length % piece), 1};
  bbsdata::transfer_pieces(&bbsdata::conference.txt_file, reopen_txt, "Conference TXT file",
                           offset, pieces.data(), count, bbsdata::Direction::read);
}

BaseAccess::BaseAccess() : saved_hook(bbsdata::error_hook), saved_share(shareio::share_installed) {
  state.saved_files = bbsdata::files;
  state.saved_conference = bbsdata::conference;
  bbsdata::reset_files();
  bbsdata::reset_conference();
  bbsdata::files.read_only = true;
  bbsdata::error_hook = throwing_hook;
  shareio::detect_share();
}

BaseAccess::~BaseAccess() {
  close_conference();
  close_handle(bbsdata::files.mconf_file);
  close_handle(bbsdata::files.farea_file);
  close_handle(bbsdata::files.users_file);
  bbsdata::files = state.saved_files;
  bbsdata::conference = state.saved_conference;
  bbsdata::error_hook = saved_hook;
  shareio::share_installed = saved_share;
}

void locate_base(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty()) {
    bbsdata::read_sysdat2();
    dir = bbsdata::main_directory(bbsdata::files.sysdat2_record);
    if (dir.empty()) throw BaseError{"SYSDAT2.DAT names no BBS directory"};
  }
  if (!bbsdata::set_bbs_dir(dir))
    throw BaseError{"The BBS directory is longer than 80 characters: " + dir};
}

std::uint16_t conference_count() {
  if (bbsdata::files.mconf_file == nullptr) {
    try {
      bbsdata::open_mconf();
    } catch (BaseError& e) {
      std::string path = bbsdata::bbs_path("MWORK\\MCONF.DAT");
      std::string host = platform::host_path(path.c_str());
      e.hint = "looked for " + path + (host == path ? "" : ", which is " + host + " here");
      throw;
    }
  }
  return bbsdata::count_mconf();
}

void require_conference(std::uint16_t number) {
  std::uint16_t count = conference_count();
  if (number > count)
    throw BaseError{"not a conference of MCONF.DAT, which holds " + std::to_string(count)};
}

std::string file_name(std::uint16_t conference, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "M%04u.%s", unsigned{conference}, extension);
  return name;
}

ConferenceFiles open_conference(std::uint16_t number) {
  close_conference();
  ConferenceFiles f;
  f.number = number;
  state.txt_conference = number;
  f.ptr_exists = exists(number, "PTR");
  f.idx_exists = exists(number, "IDX");
  f.txt_exists = exists(number, "TXT");
  if (f.ptr_exists) {
    bbsdata::open_ptr(number);
    f.ptr_bytes = length_of(bbsdata::conference.ptr_file, number, "PTR");
    f.ptr_count = bbsdata::count_ptr();
  }
  if (f.idx_exists) {
    bbsdata::open_idx(number);
    f.idx_bytes = length_of(bbsdata::conference.idx_file, number, "IDX");
    f.idx_count = bbsdata::count_idx();
  }
  if (f.txt_exists) {
    bbsdata::open_txt(number);
    f.txt_bytes = length_of(bbsdata::conference.txt_file, number, "TXT");
  }
  return f;
}

void close_conference() {
  close_handle(bbsdata::conference.ptr_file);
  close_handle(bbsdata::conference.idx_file);
  close_handle(bbsdata::conference.txt_file);
}

bbsdata::PtrFields read_header(std::uint16_t record) {
  bbsdata::read_ptr(record);
  return bbsdata::decode_ptr(bbsdata::conference.ptr_record);
}

bbsdata::IdxFields read_index(std::uint16_t record) {
  bbsdata::read_idx(record);
  return bbsdata::decode_idx(bbsdata::conference.idx_record);
}

Entry read_entry(const ConferenceFiles& files, std::uint32_t offset, bool head_only) {
  Entry e;
  e.offset = offset;
  std::int64_t text_start = std::int64_t{offset} + bbsdata::TxtEntry::head_size;
  if (text_start > files.txt_bytes) return e;  // outside
  std::array<std::uint8_t, bbsdata::TxtEntry::head_size> head{};
  read_txt(offset, head.data(), static_cast<std::uint32_t>(head.size()));
  e.stored_length = bbsdata::le::load16(&head[bbsdata::TxtEntry::stored_length]);
  e.compressed = bbsdata::le::load16(&head[bbsdata::TxtEntry::compressed]);
  if (text_start + e.stored_length > files.txt_bytes) {
    e.state = EntryState::past_end;
    return e;
  }
  e.state = EntryState::whole;
  if (head_only || e.stored_length == 0) return e;
  e.stored.resize(e.stored_length);
  read_txt(static_cast<std::uint32_t>(text_start), e.stored.data(), e.stored_length);
  return e;
}

Text split_lines(const std::uint8_t* bytes, std::uint32_t length) {
  Text t;
  t.length = length;
  std::string line;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (bytes[i] == 0) {
      t.lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(bytes[i]);
    }
  }
  if (length > 0 && bytes[length - 1] != 0) {
    t.state = TextState::not_lines;
    t.lines.push_back(line);
  }
  return t;
}

Text entry_text(const Entry& entry) {
  static const std::uint8_t nothing = 0;
  const std::uint8_t* source = entry.stored.empty() ? &nothing : entry.stored.data();
  if (entry.compressed == 0) return split_lines(source, entry.stored_length);
  if (entry.compressed != 1) {
    Text t;
    t.state = TextState::bad_flag;
    return t;
  }
  std::uint32_t n =
      codec::lzss_expand(source, entry.stored_length, state.expanded.data(), state.work.data());
  // The limit text (a space and two NULs) can never be a posted text: the
  // importer stores an empty line as " ", so no text holds two NULs in a row.
  const auto& x = state.expanded;
  if (n == 3 && x[0] == 0x20 && x[1] == 0 && x[2] == 0) {
    Text t;
    t.state = TextState::limit;
    return t;
  }
  return split_lines(state.expanded.data(), n);
}

}  // namespace tbmsg
