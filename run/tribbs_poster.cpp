// A Message into the TriBBS base: the text entry, the conference's number,
// the header and index records, the user counters and the system message
// count, under the posting lock. Each stage hands its result to the next;
// failures are raised, nothing here prints or ends the process.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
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
#include "run/message_files.h"
#include "run/setup.h"
#include "run/text.h"
#include "run/journal.h"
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
  return offset;
}

// The conference's record once its highest message number is raised: the
// new number is the message's, and its header word goes into the header.
// Read, raised and written under one lock, so that a node taking a number
// meanwhile takes the next one.
bbsdata::MconfRecord number_message(bbsdata::MconfFile& mconf, std::uint16_t conference) {
  return mconf.update(conference, [conference](bbsdata::MconfRecord& r) {
    std::int32_t highest = bbsdata::highest_message_number(r);
    // Checked again: another node may have raised it since the room was checked.
    check_number_room(conference, highest);
    bbsdata::set_highest_message_number(r, highest + 1);
  });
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

void raise_system_count(const bbsdata::Base& base, std::size_t messages) {
  base.update_sysdat1([messages](bbsdata::SysDat1Record& record) {
    bbsdata::set_system_message_count(
        record, static_cast<std::uint16_t>(bbsdata::system_message_count(record) + messages));
  });
}

// A text entry as the TXT file holds it, its 4-byte head (length and form)
// and its text, hashed: what the journal knows a stored message by.
std::uint64_t entry_hash(const std::uint8_t* head, const std::uint8_t* text, std::size_t length) {
  return hash_bytes(text, length, hash_bytes(head, 4));
}

// The same of the entry about to be stored.
std::uint64_t entry_hash(const PostedMessage& fit, const std::uint8_t* stored) {
  std::array<std::uint8_t, 4> head{};
  bbsdata::le::store16(head.data(), fit.stored_length);
  bbsdata::le::store16(head.data() + 2, fit.compressed ? 1 : 0);
  return entry_hash(head.data(), stored, fit.stored_length);
}

// One message of a batch on its way into the base.
struct Pending {
  const Message* message = nullptr;
  PostedMessage fit;
  std::vector<std::uint8_t> compressed;  // the stored form, when compressed
  const std::uint8_t* stored() const { return fit.compressed ? compressed.data() : message->body; }
  std::uint32_t offset = 0;
  bbsdata::MconfRecord numbered;
  std::string from_name;  // as the header stores it
};

// Fits the bodies of pending[from, to) with one pair of blocks.
void fit_range(std::vector<Pending>& pending, std::size_t from, std::size_t to,
               std::uint8_t* compressed, std::uint8_t* work) {
  for (std::size_t i = from; i < to; ++i) {
    Pending& p = pending[i];
    const Message& message = *p.message;
    p.fit = fit_body(message.body, message.body_length, compressed, work);
    if (p.fit.compressed) p.compressed.assign(compressed, compressed + p.fit.stored_length);
    p.fit.unread_lines = message.unread.lines;
    p.fit.unread_bytes = message.unread.bytes;
  }
}

// Fits every body of the batch. Compressing is most of a long message's
// cost and each body is fitted on its own, so a batch is shared out among
// the processor's cores, a part each with blocks of its own; the result is
// the same however it is shared. A core that gets no blocks or no thread
// leaves its part to this one.
void fit_all(std::vector<Pending>& pending, BlockSource blocks) {
  constexpr std::size_t least_per_part = 4;
  std::size_t parts = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8,
                                             (pending.size() + least_per_part - 1) / least_per_part});
  parts = std::max<std::size_t>(parts, 1);
  std::vector<std::pair<Block, Block>> areas;
  areas.emplace_back(get_block(blocks), get_block(blocks));
  while (areas.size() < parts) {
    Block compressed(blocks(block_size));
    Block work(compressed ? blocks(block_size) : nullptr);
    if (!work) break;
    areas.emplace_back(std::move(compressed), std::move(work));
  }
  parts = areas.size();
  std::vector<std::exception_ptr> failed(parts);
  std::size_t from = 0;
  {
    std::vector<std::jthread> helpers;  // joined as they go, on a throw too
    for (std::size_t k = 1; k < parts; ++k) {
      std::size_t to = pending.size() * k / parts;
      std::uint8_t* compressed = areas[k].first.get();
      std::uint8_t* work = areas[k].second.get();
      std::exception_ptr& failure = failed[k];
      try {
        helpers.emplace_back([&pending, from, to, compressed, work, &failure] {
          try {
            fit_range(pending, from, to, compressed, work);
          } catch (...) {
            failure = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        break;  // no thread: this part is fitted here
      }
      from = to;
    }
    fit_range(pending, from, pending.size(), areas[0].first.get(), areas[0].second.get());
  }
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);
}

// How many of the batch, from the first, the conference has room for as
// it stands: numbers, records and text. The first has room (check_room).
std::size_t room_for(bbsdata::Conference& files, std::int32_t highest,
                     const std::vector<Pending>& pending) {
  std::int64_t txt = files.txt.length();
  std::uint32_t records = files.ptr.count();
  std::size_t n = 0;
  for (const Pending& p : pending) {
    txt += 4 + p.fit.stored_length;
    if (highest + static_cast<std::int64_t>(n) >= last_message_number ||
        records + n + 1 > last_record || txt > txt_size_limit)
      break;
    ++n;
  }
  return std::max<std::size_t>(n, 1);
}

std::string home_directory() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

std::string bbs_directory() {
  std::string bbs_dir = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
  // A cut directory would name another tree: refuse it.
  if (bbs_dir.size() > bbsdata::Base::directory_limit)
    kolva::fail("BBS directory too long in SYSDAT2.DAT");
  check_bbs_drive(bbs_dir);
  return bbs_dir;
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
  BatchResult result = post_batch({message});
  if (result.stopped) {
    PostedMessage nothing;
    nothing.stopped = true;
    return nothing;
  }
  return std::move(result.stored.front());
}

BatchResult TribbsPoster::post_batch(const std::vector<Message>& batch) {
  BatchResult result;
  if (batch.empty()) return result;
  std::string bbs_dir = bbs_directory();
  // Only the conference's own files are made when missing: the posting
  // writes them. Every other file it only reads or finds its users in.
  bbsdata::Base base(bbs_dir, bbsdata::Access::update, bbsdata::Creation::conference_files);
  // The bodies are fitted before the posting lock: long ones then keep no
  // other import of the BBS waiting.
  std::vector<Pending> pending(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) pending[i].message = &batch[i];
  fit_all(pending, blocks_);
  PostingLock posting(base);
  if (posting.stopped()) {
    result.stopped = true;
    return result;
  }
  bbsdata::UserTables users = base.open_user_tables();
  std::uint16_t conference = checked_conference(batch.front().conference, users.conference_count());
  bbsdata::MconfFile mconf = base.open_mconf();
  std::int32_t highest = bbsdata::highest_message_number(mconf.read(conference));
  bbsdata::Conference files =
      check_room(base, conference, highest, pending.front().fit.stored_length);
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(room_for(files, highest, pending)),
                pending.end());

  // What is about to be stored, on the disk before the base's first write.
  JournalBatch journal_batch{conference, highest, {}};
  for (Pending& p : pending) {
    p.fit.conference = conference;
    bbsdata::PtrFields names = make_header(*p.message, 0, {});
    p.fit.to_name = names.to_name;
    p.from_name = names.from_name;
    const Source& source = p.message->source;
    journal_batch.records.push_back({source.name, source.size, source.written,
                                     bbsdata::name_crc32(p.fit.to_name), source.content_hash,
                                     entry_hash(p.fit, p.stored())});
  }
  Journal journal(home_directory(), bbs_dir, journal_);
  journal.write(journal_batch);

  // Each stage for the whole batch, then its files forced onto the disk once.
  for (Pending& p : pending) p.offset = append_text_entry(files, p.fit, p.stored());
  files.txt.sync();
  for (Pending& p : pending) {
    p.numbered = number_message(mconf, conference);
    p.fit.number = bbsdata::highest_message_number(p.numbered);
  }
  mconf.sync();
  mconf.close();
  // A message is in the base once its header is: from then on posting it
  // again would post it twice, and what fails is reported beside it.
  std::optional<kolva::Error> unfinished;
  for (Pending& p : pending) {
    bbsdata::PtrFields header = make_header(*p.message, p.offset, p.numbered);
    try {
      std::uint16_t record = store_header(files, header);
      result.stored.push_back(p.fit);
      files.idx.write(record, index_of(header));
    } catch (const kolva::Error& e) {
      if (result.stored.empty()) throw;
      unfinished = e;
      break;
    }
  }
  try {
    files.ptr.sync();
    files.idx.sync();
  } catch (const kolva::Error& e) {
    if (!unfinished) unfinished = e;
  }
  if (!unfinished) {
    try {
      for (std::size_t i = 0; i < result.stored.size(); ++i)
        users.credit_message(bbsdata::name_crc32(pending[i].from_name),
                             bbsdata::name_crc32(pending[i].fit.to_name), conference);
      raise_system_count(base, result.stored.size());
      // Everything of the batch is on the disk before its files may be deleted.
      users.sync();
    } catch (const kolva::Error& e) {
      unfinished = e;
    }
  }
  for (PostedMessage& m : result.stored) {
    m.recipient_known = users.find_user(bbsdata::name_crc32(m.to_name)) != -1;
    if (unfinished) m.unfinished = unfinished;
  }
  files.ptr.close();
  files.idx.close();
  files.txt.close();
  posting.release();
  return result;
}

void TribbsPoster::batch_done() { Journal(home_directory(), {}, journal_).clear(); }

namespace {

bool exists(const std::string& dos_path) {
  platform::FileStatus st;
  return platform::ops.status(platform::host_path(dos_path.c_str()).c_str(), false, &st) == 0;
}

bool same_time(const platform::FileTime& a, const platform::FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// The file a record names, when it waits here as the record saw it.
std::optional<platform::FileStatus> waiting_unchanged(const JournalRecord& record) {
  // Only a message file's own name: a journal names nothing else to delete.
  if (message_number_of(record.name) == 0 || record.name.rfind("sdmsg.", 0) != 0) return std::nullopt;
  platform::FileStatus st;
  platform::File file = open_message_file(record.name, &st);
  if (!file || st.size != record.size || !same_time(st.written, record.written)) return std::nullopt;
  std::optional<std::uint64_t> hash = content_hash(file);
  if (!hash || *hash != record.content_hash) return std::nullopt;
  return st;
}

}  // namespace

Settlement TribbsPoster::settle() {
  Settlement settlement;
  if (!journal_) return settlement;
  JournalFound found = Journal(home_directory(), {}, journal_).read();
  settlement.ignored = found.ignored;
  settlement.found = found.batch || !found.ignored.empty();
  if (!found.batch || found.batch->records.empty()) return settlement;
  const JournalBatch& batch = *found.batch;
  std::string bbs_dir = bbs_directory();
  if (batch.bbs_hash != directory_hash(bbs_dir)) {
    settlement.ignored = "it was written for another BBS";
    return settlement;
  }
  bbsdata::Base base(bbs_dir, bbsdata::Access::read_only);
  // Without the conference's files nothing of the batch was stored.
  if (!exists(base.conference_path(batch.conference, "PTR")) ||
      !exists(base.conference_path(batch.conference, "TXT")))
    return settlement;
  bbsdata::PtrFile ptr = base.open_ptr(batch.conference);
  bbsdata::KeptFile txt = base.open_txt(batch.conference);
  std::int64_t txt_length = txt.length();
  // The headers past the recorded number stand at the end: numbers ascend.
  std::uint32_t count = ptr.count();
  std::uint32_t first = count + 1;
  while (first > 1 &&
         bbsdata::decode_ptr(ptr.read(static_cast<std::uint16_t>(first - 1))).message_number >
             batch.highest_before)
    --first;
  std::vector<std::uint8_t> text;
  std::size_t next = 0;  // the record the next header may match
  for (std::uint32_t r = first; r <= count && next < batch.records.size(); ++r) {
    bbsdata::PtrFields header = bbsdata::decode_ptr(ptr.read(static_cast<std::uint16_t>(r)));
    std::array<std::uint8_t, 4> head{};
    if (std::int64_t{header.text_offset} + 4 > txt_length) continue;
    bbsdata::read_txt(txt, header.text_offset, head.data(), 4);
    std::uint16_t length = bbsdata::le::load16(head.data());
    if (std::int64_t{header.text_offset} + 4 + length > txt_length) continue;
    text.resize(length);
    if (length > 0) bbsdata::read_txt(txt, header.text_offset + 4, text.data(), length);
    const JournalRecord& record = batch.records[next];
    if (record.to_crc != bbsdata::name_crc32(header.to_name) ||
        record.stored_hash != entry_hash(head.data(), text.data(), text.size()))
      continue;
    ++next;
    if (std::optional<platform::FileStatus> file = waiting_unchanged(record))
      settlement.files.push_back({record.name, header.message_number, *file});
  }
  return settlement;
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
