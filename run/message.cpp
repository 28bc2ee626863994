// One message file from its name to what the BBS holds of it: the
// recipient's names, the body, the text entry, the conference's number, the
// header and index records, the user counters and the system message count.
// Each stage hands its result to the next; failures are raised, nothing here
// prints or ends the process.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/conference.h"
#include "bbsdata/error.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/message_files.h"
#include "run/run.h"
#include "run/setup.h"
#include "run/text.h"
#include "shareio/share.h"

namespace run {
namespace {

using Block = std::unique_ptr<std::uint8_t[]>;

Block get_block(BlockSource blocks) {
  Block block(blocks(block_size));
  if (!block) bbsdata::fail("Not enough memory!");
  return block;
}

// Counts bytes of the file that the body did not take: every byte, and a
// line more where one begins. `at_line_start`: the byte before ended a line.
void count_unread(std::string_view bytes, bool* at_line_start, Unread* unread) {
  if (bytes.empty()) return;
  unread->bytes += static_cast<std::uint32_t>(bytes.size());
  if (*at_line_start) ++unread->lines;
  const char* end = bytes.data() + bytes.size();
  for (const char* p = bytes.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;)
    if (++p < end) ++unread->lines;
  *at_line_start = bytes.back() == '\n';
}

// Reads up to line_piece characters, through the next line feed, and adds a
// NUL. Returns the characters read, 0 at the end of the file.
std::size_t read_piece(MessageText& text, std::array<char, 256>& line) {
  std::size_t n = 0;
  while (n < line_piece) {
    std::string_view w = text.window();
    if (w.empty()) break;
    std::size_t want = std::min(w.size(), line_piece - n);
    const void* feed = std::memchr(w.data(), '\n', want);
    std::size_t take = feed != nullptr ? static_cast<const char*>(feed) - w.data() + 1 : want;
    std::memcpy(line.data() + n, w.data(), take);
    n += take;
    text.take(take);
    if (feed != nullptr) break;
  }
  line[n] = '\0';
  return n;
}

// The body from the open message file, read again from its start now that
// the posting holds its lock: never the name opened a second time, which a
// link put there meanwhile would lead elsewhere.
std::uint16_t read_message_body(platform::File& message, std::uint8_t* block, Unread* unread) {
  if (!platform::ops.seek(message, 0, platform::Origin::start)) fail_message_read(message);
  return read_body(message, block, unread);
}

// The text entry at the end of the TXT file; returns its offset.
std::uint32_t append_text_entry(bbsdata::Conference& conference, const PostedMessage& fit,
                                const std::uint8_t* stored) {
  std::array<std::uint8_t, 2> head_length{};
  std::array<std::uint8_t, 2> head_flag{};
  bbsdata::le::store16(head_length.data(), fit.stored_length);
  bbsdata::le::store16(head_flag.data(), fit.compressed ? 1 : 0);
  // The head and the text under one lock, at the end as it stands once the
  // lock is granted.
  std::array<bbsdata::Piece, 3> pieces{{{head_length.data(), 2, 1},
                                        {head_flag.data(), 2, 1},
                                        {const_cast<std::uint8_t*>(stored), fit.stored_length, 1}}};
  int count = fit.stored_length == 0 ? 2 : 3;
  std::uint32_t offset = conference.txt.append(1, pieces.data(), count, [&](std::uint32_t end) {
    // Another node may have written since the room was checked.
    check_text_room(conference.number, end, fit.stored_length);
  });
  conference.txt.sync();
  conference.txt.close();
  return offset;
}

// The conference's record once its highest message number is raised: the
// new number is the message's, and its header word goes into the header.
// Read, raised and written under one lock, so that a node taking a number
// meanwhile takes the next one.
bbsdata::MconfRecord number_message(const bbsdata::Base& base, std::uint16_t conference) {
  bbsdata::MconfFile mconf = base.open_mconf();
  bbsdata::MconfRecord record = mconf.update(conference, [conference](bbsdata::MconfRecord& r) {
    std::int32_t highest = bbsdata::highest_message_number(r);
    // Checked again: another node may have raised it since the room was checked.
    check_number_room(conference, highest);
    bbsdata::set_highest_message_number(r, highest + 1);
  });
  mconf.sync();
  return record;
}

std::string date_time_now() {
  platform::LocalTime t = platform::ops.local_time();
  int year = ((t.year - 1900) % 100 + 100) % 100;
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%02d/%02d/%02d %02d:%02d", t.month % 100,
                t.day % 100, year, t.hour % 100, t.minute % 100);
  return text.data();
}

// The index record of a header, whose names it hashes as they are stored.
bbsdata::IdxRecord index_of(const bbsdata::PtrFields& header) {
  bbsdata::IdxFields idx;
  idx.from_crc = bbsdata::name_crc32(header.from_name);
  idx.to_crc = bbsdata::name_crc32(header.to_name);
  idx.message_number = header.message_number;
  return bbsdata::encode_idx(idx);
}

// The header of the new message.
bbsdata::PtrFields make_header(const RunConfig& config, const std::string& recipient,
                               std::uint32_t text_offset, const bbsdata::MconfRecord& numbered) {
  bbsdata::PtrFields ptr;
  ptr.date_time = date_time_now();
  // A control byte in a header would steer the terminal of every caller who
  // lists the messages: each is stored as '?', as the delivery line shows it.
  ptr.from_name = console_safe(config.sysop_full_name.data());
  ptr.to_name = console_safe(recipient.c_str());
  ptr.subject = "Tilebury Message";
  ptr.header_word = bbsdata::header_word(numbered);
  ptr.aux_word_1 = 0;
  ptr.aux_word_2 = 1;
  ptr.text_offset = text_offset;
  ptr.message_number = bbsdata::highest_message_number(numbered);
  // The names as the header stores them, cut to their fields: the hashes of
  // the index and of the user indexes are of these.
  return bbsdata::decode_ptr(bbsdata::encode_ptr(ptr));
}

// The header appended as record count + 1 of the PTR file; from then on the
// message is in the base. Returns its record number.
std::uint16_t store_header(bbsdata::Conference& conference, const bbsdata::PtrFields& header) {
  // A posting cut short between its header and its index record leaves the
  // index behind the headers; record r alone would leave a hole of zeros that
  // breaks the index's order, so the missing records are made from their
  // headers first.
  std::uint32_t headers = conference.ptr.count();
  for (std::uint32_t k = conference.idx.count() + 1u; k <= headers; ++k) {
    auto missing = static_cast<std::uint16_t>(k);
    conference.idx.write(missing, index_of(bbsdata::decode_ptr(conference.ptr.read(missing))));
  }
  std::uint32_t r = conference.ptr.append(bbsdata::encode_ptr(header), [&](std::uint32_t next) {
    check_record_room(conference.number, next);  // another node may have filled it meanwhile
  });
  return static_cast<std::uint16_t>(r);
}

// The index record beside the header; a later posting makes it from the
// header when this one fails.
void store_index(bbsdata::Conference& conference, std::uint16_t r, const bbsdata::PtrFields& header) {
  conference.idx.write(r, index_of(header));
  conference.ptr.sync();
  conference.idx.sync();
  conference.ptr.close();
  conference.idx.close();
}

void raise_system_count(const bbsdata::Base& base) {
  base.update_sysdat1([](bbsdata::SysDat1Record& record) {
    bbsdata::set_system_message_count(
        record, static_cast<std::uint16_t>(bbsdata::system_message_count(record) + 1));
  });
}

std::string full_name(const Recipient& recipient) {
  std::array<char, 40> name{};
  join_names(name.data(), name.size(), recipient.first_name.data(), recipient.last_name.data());
  strip_spaces(name.data());
  capitalize_words(name.data());
  return name.data();
}

}  // namespace

std::uint8_t* obtain_block(std::size_t size) { return new (std::nothrow) std::uint8_t[size]; }

std::uint16_t read_body(platform::File& file, std::uint8_t* block, Unread* unread) {
  MessageText text(file);
  std::size_t length = 0;
  int lines = 0;
  std::array<char, 256> line{};
  bool at_line_start = true;  // the last piece taken ended its line
  while (lines < body_line_limit) {
    std::size_t raw = read_piece(text, line);
    if (raw == 0) return static_cast<std::uint16_t>(length);  // the end of the file
    std::string_view as_read(line.data(), raw);
    bool whole_line = line[raw - 1] == '\n';
    // What a piece stores ends at its first NUL.
    std::size_t kept = std::strlen(line.data());
    if (kept > 0 && line[kept - 1] == '\n') --kept;
    const char* stored = kept == 0 ? " " : line.data();
    if (kept == 0) kept = 1;
    if (length + kept + 1 >= body_limit) {
      if (unread != nullptr) count_unread(as_read, &at_line_start, unread);
      break;
    }
    std::memcpy(block + length, stored, kept);
    block[length + kept] = 0;
    length += kept + 1;
    ++lines;
    at_line_start = whole_line;
  }
  if (unread != nullptr)
    for (std::string_view w = text.window(); !w.empty(); w = text.window()) {
      count_unread(w, &at_line_start, unread);
      text.take(w.size());
    }
  return static_cast<std::uint16_t>(length);
}

// The conference must name a record of MCONF.DAT: any other number would
// make every record transfer of the message fail and wrap onto another
// conference's slot in USERS.SUP.
std::uint16_t checked_conference(std::int16_t number, std::uint16_t conferences) {
  if (number < 1 || number > conferences)
    bbsdata::fail("Invalid conference number: %d (MCONF.DAT holds %u conference%s)",
                  static_cast<int>(number), static_cast<unsigned>(conferences),
                  conferences == 1 ? "" : "s");
  return static_cast<std::uint16_t>(number);
}

PostedMessage post_message(const RunConfig& config, platform::File& message,
                           const std::string& recipient_full_name, BlockSource blocks) {
  std::string bbs_dir = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
  // A cut directory would name another tree: refuse it.
  if (bbs_dir.size() > bbsdata::Base::directory_limit)
    bbsdata::fail("BBS directory too long in SYSDAT2.DAT");
  check_bbs_drive(bbs_dir);
  // Only the conference's own files are made when missing: the posting
  // writes them. Every other file it only reads or finds its users in.
  bbsdata::Base base(bbs_dir, bbsdata::Access::update, bbsdata::Creation::conference_files);
  // The body is read and fitted before the posting lock: a long file then
  // keeps no other import of the BBS waiting.
  Block text = get_block(blocks);
  Block compressed = get_block(blocks);
  Block work = get_block(blocks);
  Unread unread;
  std::uint16_t body_length = read_message_body(message, text.get(), &unread);
  PostedMessage fit = fit_body(text.get(), body_length, compressed.get(), work.get());
  PostingLock posting(base);
  if (posting.stopped()) {
    PostedMessage nothing;
    nothing.stopped = true;
    return nothing;
  }
  bbsdata::UserTables users = base.open_user_tables();
  std::uint16_t conference = checked_conference(config.conference_number, users.conference_count());
  fit.conference = conference;
  fit.unread_lines = unread.lines;
  fit.unread_bytes = unread.bytes;
  bbsdata::Conference files = check_room(base, conference, fit.stored_length);
  std::uint32_t offset =
      append_text_entry(files, fit, fit.compressed ? compressed.get() : text.get());
  bbsdata::MconfRecord numbered = number_message(base, conference);
  fit.number = bbsdata::highest_message_number(numbered);
  bbsdata::PtrFields header = make_header(config, recipient_full_name, offset, numbered);
  fit.to_name = header.to_name;
  fit.recipient_known = users.find_user(bbsdata::name_crc32(header.to_name)) != -1;
  std::uint16_t record = store_header(files, header);
  // The message is in the base now: posting it again would post it twice.
  // What fails from here on is reported beside it, and its file deleted.
  try {
    store_index(files, record, header);
    users.credit_message(bbsdata::name_crc32(header.from_name),
                         bbsdata::name_crc32(header.to_name), conference);
    raise_system_count(base);
    // Everything of the message is on the disk before its file may be deleted.
    users.sync();
  } catch (const bbsdata::Error& e) {
    fit.unfinished = e;
  }
  posting.release();
  return fit;
}

std::string delivery_line(const Delivery& d) {
  return "\n " + d.message_name + " Send to: " + console_safe(d.first_name.c_str()) + " " +
         console_safe(d.last_name.c_str());
}

namespace {

// The file renamed to `name` + `suffix`, or a free name after it, never
// replacing a file. Returns the new name.
std::string set_aside(const std::string& name, const std::string& suffix) {
  std::string base = name + suffix;
  std::string aside = base;
  platform::FileStatus st;
  for (int k = 2; platform::ops.status(platform::host_path(aside.c_str()).c_str(), false, &st) !=
                  platform::error_not_found;
       ++k) {
    if (k > 999) bbsdata::fail("Message file not posted, and not set aside: %s", name.c_str());
    aside = base + "." + std::to_string(k);
  }
  std::string from = platform::host_path(name.c_str());
  std::string to = platform::host_path(aside.c_str());
  if (platform::ops.rename(from.c_str(), to.c_str()) != 0)
    bbsdata::fail_about(bbsdata::about(name, false), "Message file not posted, and not set aside: %s",
                        name.c_str());
  return aside;
}

}  // namespace

std::optional<Delivery> post_message_file(const RunConfig& config, int counter,
                                          Recipient& recipient, BlockSource blocks) {
  std::string name = "sdmsg." + std::to_string(counter);
  Delivery d{name, {}, {}, {}, {}, {}, {}};
  platform::File message = open_message_file(name, &d.file);
  if (!message) return std::nullopt;
  int names = 0;
  {
    MessageText text(message);
    names = read_names(text, recipient);
  }
  d.first_name = recipient.first_name.data();
  d.last_name = recipient.last_name.data();
  if (names < 2) {
    // Posted, it would go to no one, or to a name made of the body's words.
    message.close();
    d.set_aside_why = names == 0 ? "it is empty" : "its name line holds one name";
    d.set_aside_as = set_aside(name, names == 0 ? ".empty" : ".noname");
    return d;
  }
  d.posted = post_message(config, message, full_name(recipient), blocks);
  return d;
}

}  // namespace run
