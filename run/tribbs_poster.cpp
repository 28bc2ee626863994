// A Message into the TriBBS base: the text entry, the conference's number,
// the header and index records, the user counters and the system message
// count, under the posting lock. Each stage hands its result to the next;
// failures are raised, nothing here prints or ends the process.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/conference.h"
#include "platform/error.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/limits.h"
#include "run/locks.h"
#include "run/setup.h"
#include "run/text.h"
#include "run/tribbs_poster.h"
#include "shareio/share.h"

namespace run {
namespace {

using Block = std::unique_ptr<std::uint8_t[]>;

Block get_block(BlockSource blocks) {
  Block block(blocks(block_size));
  if (!block) kolva::fail("Not enough memory!");
  return block;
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
bbsdata::PtrFields make_header(const Message& message, std::uint32_t text_offset,
                               const bbsdata::MconfRecord& numbered) {
  bbsdata::PtrFields ptr;
  ptr.date_time = date_time_now();
  // A control byte in a header would steer the terminal of every caller who
  // lists the messages: each is stored as '?', as the delivery line shows it.
  ptr.from_name = console_safe(message.from_name.c_str());
  ptr.to_name = console_safe(message.to_name.c_str());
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

}  // namespace

// The conference must name a record of MCONF.DAT: any other number would
// make every record transfer of the message fail and wrap onto another
// conference's slot in USERS.SUP.
std::uint16_t checked_conference(std::int16_t number, std::uint16_t conferences) {
  if (number < 1 || number > conferences)
    kolva::fail("Invalid conference number: %d (MCONF.DAT holds %u conference%s)",
                  static_cast<int>(number), static_cast<unsigned>(conferences),
                  conferences == 1 ? "" : "s");
  return static_cast<std::uint16_t>(number);
}

PostedMessage TribbsPoster::post(const Message& message) {
  std::string bbs_dir = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
  // A cut directory would name another tree: refuse it.
  if (bbs_dir.size() > bbsdata::Base::directory_limit)
    kolva::fail("BBS directory too long in SYSDAT2.DAT");
  check_bbs_drive(bbs_dir);
  // Only the conference's own files are made when missing: the posting
  // writes them. Every other file it only reads or finds its users in.
  bbsdata::Base base(bbs_dir, bbsdata::Access::update, bbsdata::Creation::conference_files);
  // The body is fitted before the posting lock: a long one then keeps no
  // other import of the BBS waiting.
  Block compressed = get_block(blocks_);
  Block work = get_block(blocks_);
  PostedMessage fit = fit_body(message.body, message.body_length, compressed.get(), work.get());
  PostingLock posting(base);
  if (posting.stopped()) {
    PostedMessage nothing;
    nothing.stopped = true;
    return nothing;
  }
  bbsdata::UserTables users = base.open_user_tables();
  std::uint16_t conference = checked_conference(message.conference, users.conference_count());
  fit.conference = conference;
  fit.unread_lines = message.unread.lines;
  fit.unread_bytes = message.unread.bytes;
  bbsdata::Conference files = check_room(base, conference, fit.stored_length);
  std::uint32_t offset =
      append_text_entry(files, fit, fit.compressed ? compressed.get() : message.body);
  bbsdata::MconfRecord numbered = number_message(base, conference);
  fit.number = bbsdata::highest_message_number(numbered);
  bbsdata::PtrFields header = make_header(message, offset, numbered);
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
  } catch (const kolva::Error& e) {
    fit.unfinished = e;
  }
  posting.release();
  return fit;
}

PostingLock::PostingLock(const bbsdata::Base& base) : mconf_(base.open_mconf()) {
  if (!platform::ops.share_check()) {
    mconf_.reset();
    fail_without_locks();
  }
  // A stop request ends the wait: nothing of the message is written yet.
  for (int attempt = 1; attempt <= posting_lock_attempts; ++attempt) {
    locked_ = platform::ops.lock_range(mconf_->file(), posting_lock_offset, 1);
    if (locked_) return;
    if (platform::ops.wait_for_stop(posting_lock_pause_ms)) {
      mconf_.reset();
      stopped_ = true;
      return;
    }
  }
  mconf_.reset();
  kolva::fail("Another import is posting into this BBS");
}

void PostingLock::release() {
  if (!mconf_) return;
  if (locked_) platform::ops.release_range(mconf_->file(), posting_lock_offset, 1);
  mconf_.reset();
  locked_ = false;
}

PostingLock::~PostingLock() { release(); }

}  // namespace run
