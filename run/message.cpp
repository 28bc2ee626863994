// One message file from its name to its deletion: the recipient's names, the
// body, the text entry, the conference counters, the header and index
// records, the user counters, the system message count and the delivery
// line. Fatal conditions go through bbsdata::error_hook; nothing here ends the
// process itself.
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/run.h"
#include "shareio/share.h"

namespace run {
namespace {

using Block = std::unique_ptr<std::uint8_t[]>;

Block get_block() {
  Block block(state.block_source(block_size));
  if (!block) bbsdata::error_hook("Not enough memory!");
  return block;
}

// Reads up to line_piece characters, through the next line feed. Returns
// false when not a single character could be read.
bool read_piece(std::FILE* stream, std::array<char, 256>& line) {
  std::size_t n = 0;
  while (n < line_piece) {
    int c = std::fgetc(stream);
    if (c == EOF) break;
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = '\0';
  return n > 0;
}

// The conference must name a record of MCONF.DAT: any other number would
// make every record transfer of the message fail and wrap onto another
// conference's slot in USERS.SUP.
void check_conference() {
  std::int16_t n = state.config.conference_number;
  if (n < 1 || n > bbsdata::users.conference_count)
    bbsdata::error_hook("Invalid conference number: %d", static_cast<int>(n));
}

void write_text_part(const std::uint8_t* bytes, std::uint16_t length,
                     shareio::LockBudget& budget) {
  if (length == 0) return;  // nothing to write, nothing to lock
  if (shareio::write_locked(bytes, length, 1, bbsdata::conference.txt_file, budget) != 1)
    bbsdata::error_hook(budget.timed_out ? bbsdata::locked_format : "Disk write error: %s",
                        "Conference TXT file");
}

// Step 12: the text entry at the end of the TXT file, which check_room left
// open; returns its offset.
std::uint32_t append_text_entry(const std::uint8_t* text, const std::uint8_t* compressed) {
  std::FILE* txt = bbsdata::conference.txt_file;
  std::int64_t end = std::fseek(txt, 0, SEEK_END) == 0 ? platform::tell(txt) : -1;
  if (end < 0) {
    bbsdata::error_hook("Disk read error: Conference TXT file");
    return 0;
  }
  const PostedMessage& fit = state.posted;
  // Another node may have written since the room was checked.
  if (!text_has_room(end, fit.stored_length)) return 0;
  std::array<std::uint8_t, 2> head_length{};
  std::array<std::uint8_t, 2> head_flag{};
  bbsdata::le::store16(head_length.data(), fit.stored_length);
  bbsdata::le::store16(head_flag.data(), fit.compressed ? 1 : 0);
  // One wait for the lock across the entry's three writes.
  shareio::LockBudget budget;
  write_text_part(head_length.data(), 2, budget);
  write_text_part(head_flag.data(), 2, budget);
  write_text_part(fit.compressed ? compressed : text, fit.stored_length, budget);
  bbsdata::sync_file(txt, "Conference TXT file");
  platform::ops.close(txt);
  bbsdata::conference.txt_file = nullptr;
  return static_cast<std::uint32_t>(end);
}

// Step 13: raises the conference's highest message number; returns it.
std::int32_t number_message() {
  std::uint16_t conference = static_cast<std::uint16_t>(state.config.conference_number);
  bbsdata::open_mconf();
  bbsdata::read_mconf(conference);
  auto& record = bbsdata::files.mconf_record;
  std::int32_t highest = bbsdata::highest_message_number(record);
  // Checked again: another node may have raised it since the room was checked.
  if (!number_has_room(highest)) return highest;
  std::int32_t raised = highest + 1;
  bbsdata::set_highest_message_number(record, raised);
  bbsdata::write_mconf(conference);
  bbsdata::sync_file(bbsdata::files.mconf_file, "MCONF.DAT");
  platform::ops.close(bbsdata::files.mconf_file);
  bbsdata::files.mconf_file = nullptr;
  return raised;
}

std::string date_time_now() {
  platform::LocalTime t = platform::ops.local_time();
  int year = ((t.year - 1900) % 100 + 100) % 100;
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%02d/%02d/%02d %02d:%02d", t.month % 100,
                t.day % 100, year, t.hour % 100, t.minute % 100);
  return text.data();
}

// Steps 14 and 15: the header and index records in their buffers.
void fill_records(std::uint32_t text_offset, std::int32_t message_number) {
  bbsdata::PtrFields ptr;
  ptr.date_time = date_time_now();
  // A control byte in a header would steer the terminal of every caller who
  // lists the messages: each is stored as '?', as the delivery line shows it.
  ptr.from_name = console_safe(state.config.sysop_full_name.data());
  ptr.to_name = console_safe(state.recipient_full_name.data());
  ptr.subject = "Tilebury Message";
  ptr.header_word = bbsdata::header_word(bbsdata::files.mconf_record);
  ptr.aux_word_1 = 0;
  ptr.aux_word_2 = 1;
  ptr.text_offset = text_offset;
  ptr.message_number = message_number;
  bbsdata::encode_ptr(ptr, bbsdata::conference.ptr_record);
  // The hashes are those of the names as stored, after any cut to the field.
  const auto& image = bbsdata::conference.ptr_record.image;
  std::string from = bbsdata::get_text(&image[bbsdata::PtrRecord::from_name], 31);
  std::string to = bbsdata::get_text(&image[bbsdata::PtrRecord::to_name], 31);
  bbsdata::IdxFields idx;
  idx.from_crc = bbsdata::name_crc32(from.c_str());
  idx.to_crc = bbsdata::name_crc32(to.c_str());
  idx.message_number = message_number;
  bbsdata::encode_idx(idx, bbsdata::conference.idx_record);
}

// The index record of header k, made again from the header itself.
void rebuild_idx(std::uint16_t k) {
  bbsdata::read_ptr(k);
  bbsdata::PtrFields header = bbsdata::decode_ptr(bbsdata::conference.ptr_record);
  bbsdata::IdxFields idx;
  idx.from_crc = bbsdata::name_crc32(header.from_name.c_str());
  idx.to_crc = bbsdata::name_crc32(header.to_name.c_str());
  idx.message_number = header.message_number;
  bbsdata::encode_idx(idx, bbsdata::conference.idx_record);
  bbsdata::write_idx(k);
}

// Step 16: both records at the PTR file's count + 1, into the PTR and IDX
// files that check_room left open.
void store_records() {
  std::uint32_t next = bbsdata::count_ptr() + 1u;
  if (!record_has_room(next)) return;  // another node may have filled it meanwhile
  auto r = static_cast<std::uint16_t>(next);
  // A posting cut short between its header and its index record leaves the
  // index behind the headers; record r alone would leave a hole of zeros that
  // breaks the index's order, so the missing records are made from their
  // headers first.
  if (std::uint16_t have = bbsdata::count_idx(); have + 1 < r) {
    bbsdata::PtrRecord fresh_ptr = bbsdata::conference.ptr_record;
    bbsdata::IdxRecord fresh_idx = bbsdata::conference.idx_record;
    for (std::uint32_t k = have + 1u; k < r; ++k) rebuild_idx(static_cast<std::uint16_t>(k));
    bbsdata::conference.ptr_record = fresh_ptr;
    bbsdata::conference.idx_record = fresh_idx;
  }
  bbsdata::write_ptr(r);
  bbsdata::write_idx(r);
  bbsdata::sync_file(bbsdata::conference.ptr_file, "Conference PTR file");
  bbsdata::sync_file(bbsdata::conference.idx_file, "Conference IDX file");
  platform::ops.close(bbsdata::conference.ptr_file);
  platform::ops.close(bbsdata::conference.idx_file);
  bbsdata::conference.ptr_file = nullptr;
  bbsdata::conference.idx_file = nullptr;
}

void raise_system_count() {
  bbsdata::read_sysdat1();
  auto& record = bbsdata::files.sysdat1_record;
  bbsdata::set_system_message_count(
      record, static_cast<std::uint16_t>(bbsdata::system_message_count(record) + 1));
  bbsdata::write_sysdat1();
}

// After step 21 every stream is closed; the handles must not point at them.
void forget_handles() {
  bbsdata::files.mconf_file = nullptr;
  bbsdata::files.farea_file = nullptr;
  bbsdata::files.users_file = nullptr;
  bbsdata::conference.ptr_file = nullptr;
  bbsdata::conference.idx_file = nullptr;
  bbsdata::conference.txt_file = nullptr;
  bbsdata::users.users_sup_file = nullptr;
}

}  // namespace

std::uint8_t* obtain_block(std::size_t size) { return new (std::nothrow) std::uint8_t[size]; }

std::uint16_t read_body(std::FILE* stream, std::uint8_t* block) {
  std::size_t length = 0;
  int lines = 0;
  std::array<char, 256> line{};
  while (lines < body_line_limit && !std::feof(stream)) {
    if (!read_piece(stream, line)) break;
    chop_newline(line.data());
    if (line[0] == '\0') std::strcpy(line.data(), " ");
    std::size_t l = std::strlen(line.data());
    if (length + l + 1 >= body_limit) break;
    std::memcpy(block + length, line.data(), l + 1);
    length += l + 1;
    ++lines;
  }
  return static_cast<std::uint16_t>(length);
}

void post_message() {
  bbsdata::read_sysdat2();
  // A cut directory would name another tree: refuse it.
  if (!bbsdata::set_bbs_dir(bbsdata::main_directory(bbsdata::files.sysdat2_record)))
    bbsdata::error_hook("BBS directory too long in SYSDAT2.DAT");
  check_bbs_drive();
  PostingLock posting;
  bbsdata::open_user_tables();
  check_conference();
  Block text = get_block();
  Block compressed = get_block();
  Block work = get_block();
  std::FILE* message = platform::ops.open(state.message_name.data(), "r", 0, nullptr);
  if (message == nullptr) {
    std::array<char, 20> upper = state.message_name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bbsdata::error_hook("Unable to open: %s\n", upper.data());
    return;
  }
  std::uint16_t body_length = read_body(message, text.get());
  platform::ops.close(message);
  state.posted = fit_body(text.get(), body_length, compressed.get(), work.get());
  if (!check_room(state.posted.stored_length)) return;
  std::uint32_t offset = append_text_entry(text.get(), compressed.get());
  std::int32_t number = number_message();
  state.posted.number = number;
  fill_records(offset, number);
  store_records();
  const auto& idx = bbsdata::conference.idx_record.image;
  bbsdata::credit_message(bbsdata::le::load32(&idx[bbsdata::IdxRecord::from_crc]),
                          bbsdata::le::load32(&idx[bbsdata::IdxRecord::to_crc]),
                          static_cast<std::uint16_t>(state.config.conference_number));
  raise_system_count();
  // Everything of the message is on the disk before its file may be deleted.
  bbsdata::sync_file(bbsdata::files.users_file, "USERS.DAT");
  bbsdata::sync_file(bbsdata::users.users_sup_file, "USERS.SUP");
  posting.release();
}  // step 19: the blocks are released here

std::string delivery_line() {
  return "\n " + std::string(state.message_name.data()) +
         " Send to: " + console_safe(state.recipient_first_name.data()) + " " +
         console_safe(state.recipient_last_name.data());
}

MessageResult message_step(int counter) {
  std::snprintf(state.message_name.data(), state.message_name.size(), "sdmsg.%d", counter);
  std::FILE* message = open_message_file();
  if (message == nullptr) return MessageResult::no_file;
  if (read_word(message, state.recipient_first_name.data(), 20))
    read_word(message, state.recipient_last_name.data(), 20);
  platform::ops.close(message);
  join_names(state.recipient_full_name.data(), state.recipient_full_name.size(),
             state.recipient_first_name.data(), state.recipient_last_name.data());
  strip_spaces(state.recipient_full_name.data());
  capitalize_words(state.recipient_full_name.data());

  post_message();

  if (state.defer_delivery)
    state.deferred_lines += delivery_line();
  else
    std::fputs(delivery_line().c_str(), stdout);
  platform::close_all_streams();
  forget_handles();
  delete_message_file();
  return MessageResult::posted;
}

void reset_state() {
  if (state.run_lock != nullptr) platform::ops.close(state.run_lock);
  state = RunState{};
}

RunState state;

}  // namespace run
