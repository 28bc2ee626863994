// The soundness checks. Each looks at what the tool read from the base and
// adds one line per finding; nothing here prints or writes.
#include "tools/tbmsg/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/error.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "bbsdata/users.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "shareio/share.h"
#include "tools/tbmsg/base.h"

namespace tbmsg {
namespace {

// Compares the files of one conference with each other and with MCONF.DAT, and a user index with
// the user count. check_conference loads all headers and index records into a Look, then runs the
// six checks over it; they share that Look and append to one list of findings, so their order is
// the order of the lines in the report. Record numbers count from 1 while the vectors count from
// 0, hence the many k - 1. The text check goes furthest: it collects the byte ranges that entries
// cover, then walks whatever lies between them through ReadAhead. check_user_index stands apart
// and needs no Look.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // vsnprintf cuts the result at 1023 characters and still ends it with a NUL, so a long file or
  // user name shortens a line but cannot overrun the buffer.
  std::array<char, 1024> text{};
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  return text.data();
}

// What one conference's check works over.
struct Look {
  // A reference, like findings below: both objects live in check_conference and must outlast the
  // Look.
  ConferenceFiles& files;
  std::vector<bbsdata::PtrFields> headers;  // record k at k - 1
  std::vector<bbsdata::IdxFields> index;
  std::vector<Finding>& findings;
  std::string ptr, idx, txt;  // file names
};

void fault(Look& l, const char* kind, std::string text) {
  l.findings.push_back({Severity::fault, kind, std::move(text)});
}
void note(Look& l, const char* kind, std::string text) {
  l.findings.push_back({Severity::note, kind, std::move(text)});
}

// Lets a count of records in a finding tell a missing file from an empty one.
std::string with_existence(const std::string& name, bool exists) {
  return exists ? name : name + " (which does not exist)";
}

// "message 5 (record 5)" for one record, "records 5 to 7 (messages 5 to 9)" for more.
template <typename Fields>
std::string describe(const std::vector<Fields>& records, std::size_t first, std::size_t last) {
  // first and last count from 1, both inclusive, and must lie within records, since they index it
  // without a check.
  if (first == last)
    return format("message %d (record %zu)", records[first - 1].message_number, first);
  return format("records %zu to %zu (messages %d to %d)", first, last,
                records[first - 1].message_number, records[last - 1].message_number);
}

void check_sizes(Look& l) {
  const ConferenceFiles& f = l.files;
  // The remainder is the tail of a record cut short. It gives a note for either file and does not
  // stop the comparison of the counts below.
  std::int64_t ptr_rest = f.ptr_bytes() % bbsdata::PtrRecord::size;
  std::int64_t idx_rest = f.idx_bytes() % bbsdata::IdxRecord::size;
  if (ptr_rest != 0)
    note(l, "partial_record", format("%s ends in %lld bytes that make no whole record",
                                     l.ptr.c_str(), static_cast<long long>(ptr_rest)));
  if (idx_rest != 0)
    note(l, "partial_record", format("%s ends in %lld bytes that make no whole record",
                                     l.idx.c_str(), static_cast<long long>(idx_rest)));
  if (f.ptr_count() == f.idx_count()) return;
  std::string text = format("%s has %u records but %s has %u",
                            with_existence(l.ptr, f.ptr_exists()).c_str(), unsigned{f.ptr_count()},
                            with_existence(l.idx, f.idx_exists()).c_str(), unsigned{f.idx_count()});
  // With 7 headers and 4 index records, the unmatched ones are headers 5 to 7. The surplus is
  // described from the longer file's own records, because the shorter has nothing at those
  // positions.
  if (f.ptr_count() > f.idx_count())
    text += ": no index record for " + describe(l.headers, f.idx_count() + 1u, f.ptr_count());
  else
    text += ": no header for " + describe(l.index, f.ptr_count() + 1u, f.idx_count());
  fault(l, "count_mismatch", text);
}

// The message number in the finding comes from the header of record k, so k must be valid in
// l.headers; check_pairs ensures that by stopping at the shorter file.
void check_crc(Look& l, std::size_t k, const char* who, const std::string& name,
               std::uint32_t stored) {
  std::uint32_t actual = bbsdata::name_crc32(name.c_str());
  if (stored == actual) return;
  fault(l, "name_crc",
        format("message %d (record %zu): the index gives %08X as the hash of the %s, but "
               "\"%s\" hashes to %08X",
               l.headers[k - 1].message_number, k, stored, who, name.c_str(), actual));
}

void check_pairs(Look& l) {
  // Records are paired by position, not by message number. Those beyond the shorter file have no
  // partner and are already reported by check_sizes. A record lost from the middle of one file
  // shifts the pairs after it, so one loss can show up as faults in many records.
  std::size_t both = std::min(l.headers.size(), l.index.size());
  for (std::size_t k = 1; k <= both; ++k) {
    const bbsdata::PtrFields& h = l.headers[k - 1];
    const bbsdata::IdxFields& i = l.index[k - 1];
    if (h.message_number != i.message_number)
      fault(l, "number_mismatch", format("record %zu: %s says message %d, %s says message %d", k,
                                         l.ptr.c_str(), h.message_number, l.idx.c_str(),
                                         i.message_number));
    // The hashes are compared even when the message numbers differ, so one pair can give up to
    // three faults.
    check_crc(l, k, "sender", h.from_name, i.from_crc);
    check_crc(l, k, "recipient", h.to_name, i.to_crc);
  }
}

// Takes headers and index records alike, as both have a message_number, and keeps the order of the
// file.
std::vector<std::int32_t> numbers_of(const auto& records) {
  std::vector<std::int32_t> n;
  for (const auto& r : records) n.push_back(r.message_number);
  return n;
}

// Numbers must ascend in both files; when both files break the order at the
// same record with the same numbers, that is one fault.
void check_order(Look& l) {
  std::vector<std::int32_t> p = numbers_of(l.headers);
  std::vector<std::int32_t> x = numbers_of(l.index);
  std::size_t longest = std::max(p.size(), x.size());
  // Starts at 2 because a record is compared with the one before it, and runs to the longer file
  // so that its surplus records are checked too.
  for (std::size_t k = 2; k <= longest; ++k) {
    // The size test must come first: k may be past the end of the shorter file. An equal number
    // also breaks the order. For 5, 9, 7, 8 only record 3 is bad (7 after 9); record 4 passes, as
    // 8 is above 7.
    bool p_bad = k <= p.size() && p[k - 1] <= p[k - 2];
    bool x_bad = k <= x.size() && x[k - 1] <= x[k - 2];
    const char* rule = "message numbers must ascend";
    // Both the number and its predecessor must agree, or the two files tell different stories and
    // get a fault each.
    if (p_bad && x_bad && p[k - 1] == x[k - 1] && p[k - 2] == x[k - 2]) {
      fault(l, "order", format("record %zu: message %d follows message %d; %s", k, p[k - 1],
                               p[k - 2], rule));
      continue;
    }
    if (p_bad)
      fault(l, "order", format("%s record %zu: message %d follows message %d; %s", l.ptr.c_str(),
                               k, p[k - 1], p[k - 2], rule));
    if (x_bad)
      fault(l, "order", format("%s record %zu: message %d follows message %d; %s", l.idx.c_str(),
                               k, x[k - 1], x[k - 2], rule));
  }
}

// Gaps between the numbers present, whatever their order in the files.
void check_gaps(Look& l) {
  std::vector<std::int32_t> p = numbers_of(l.headers);
  // Sorting and dropping duplicates leaves strictly rising numbers, so a record out of place,
  // which check_order reports, does not also look like a gap.
  std::sort(p.begin(), p.end());
  p.erase(std::unique(p.begin(), p.end()), p.end());
  for (std::size_t k = 1; k < p.size(); ++k) {
    // Widened to long long so that before + 2 cannot overflow near the top of the 32-bit range.
    long long before = p[k - 1];
    long long after = p[k];
    // 5 and 7 give the single number 6; 5 and 9 give the range 6 to 8. Neighbours such as 5 and 6
    // give nothing, and numbers below the first one present are not looked at.
    if (after == before + 2)
      note(l, "number_gap",
           format("no message numbered %lld (between %lld and %lld)", before + 1, before, after));
    else if (after > before + 2)
      note(l, "number_gap", format("no messages numbered %lld to %lld (between %lld and %lld)",
                                   before + 1, after - 1, before, after));
  }
}

void check_highest(Look& l, const MconfInfo& m) {
  // Without a record in MCONF.DAT, highest is just its default 0, so comparing it would give a
  // second, meaningless finding.
  if (!m.listed) {
    fault(l, "not_in_mconf", format("not a conference of MCONF.DAT, which holds %u",
                                    unsigned{m.conference_count}));
    return;
  }
  // The last message is the header's; a stray index number is reported apart.
  std::vector<std::int32_t> all = numbers_of(l.headers);
  // The index stands in when there is no header at all, so that a lost PTR file does not make the
  // conference look empty.
  if (all.empty()) all = numbers_of(l.index);
  if (all.empty()) {
    if (m.highest != 0)
      note(l, "highest_above", format("MCONF.DAT gives %d as the highest message number, but "
                                      "the conference holds no message",
                                      m.highest));
    return;
  }
  // The maximum, not the last element, because the numbers may be out of order.
  std::int32_t last = *std::max_element(all.begin(), all.end());
  // With 120 as the last message, a highest of 118 is a fault, 125 is a note, and 120 gives
  // nothing.
  if (m.highest < last)
    fault(l, "highest_below", format("MCONF.DAT gives %d as the highest message number, below "
                                     "message %d",
                                     m.highest, last));
  else if (m.highest > last)
    note(l, "highest_above", format("MCONF.DAT gives %d as the highest message number, above "
                                    "the last message %d",
                                    m.highest, last));
}

// One message's text entry; returns the bytes of the TXT file it covers.
std::pair<std::int64_t, std::int64_t> check_entry(Look& l, std::size_t k) {
  const bbsdata::PtrFields& h = l.headers[k - 1];
  std::string who = format("message %d (record %zu)", h.message_number, k);
  Entry e = l.files.read_entry(h.text_offset);
  // Held in 64 bits, so that an offset near 4 GiB plus head and length does not wrap round.
  std::int64_t start = h.text_offset;
  std::int64_t end = start + bbsdata::TxtEntry::head_size + e.stored_length;
  if (e.state == EntryState::outside) {
    fault(l, "text_outside",
          format("%s: text_offset %u lies outside %s (%lld bytes)", who.c_str(), h.text_offset,
                 with_existence(l.txt, l.files.txt_exists()).c_str(),
                 static_cast<long long>(l.files.txt_bytes())));
    // An empty range: check_texts drops it, as this header covers no bytes of the file.
    return {0, 0};
  }
  if (e.state == EntryState::past_end) {
    fault(l, "text_past_end",
          format("%s: the text entry at %u needs %lld bytes, but %s ends at %lld", who.c_str(),
                 h.text_offset, static_cast<long long>(end - start), l.txt.c_str(),
                 static_cast<long long>(l.files.txt_bytes())));
    // The cut entry still claims everything up to the end of the file, so those bytes are not
    // noted a second time as orphaned.
    return {start, l.files.txt_bytes()};
  }
  // This does not return: the text is still decoded below, so an entry that is too long can give a
  // second finding.
  if (e.stored_length > bbsdata::TxtEntry::readable_length)
    fault(l, "text_too_long",
          format("%s: the text entry at %u stores %u bytes, more than the %u TriBBS reads",
                 who.c_str(), h.text_offset, unsigned{e.stored_length},
                 unsigned{bbsdata::TxtEntry::readable_length}));
  Text t = entry_text(e);
  const char* at = e.compressed == 1 ? "compressed" : "plain";
  // A text state that matches none of these branches adds no finding. Text that expands but is not
  // made of lines shares the kind "expand" with text that hits the limit; plain text gets
  // "plain_lines".
  if (t.state == TextState::bad_flag)
    fault(l, "bad_flag", format("%s: the text entry at %u has compressed flag %u, neither 0 "
                                "nor 1",
                                who.c_str(), h.text_offset, unsigned{e.compressed}));
  else if (t.state == TextState::limit)
    fault(l, "expand", format("%s: the compressed text at %u (%u bytes) does not expand: it "
                              "runs into the limit of %u bytes",
                              who.c_str(), h.text_offset, unsigned{e.stored_length},
                              codec::expand_limit));
  else if (t.state == TextState::not_lines)
    fault(l, e.compressed == 1 ? "expand" : "plain_lines",
          format("%s: the %s text at %u gives %u bytes that are not NUL-terminated lines",
                 who.c_str(), at, h.text_offset, t.length));
  // The range is returned even when the text is bad, because the entry still occupies its bytes.
  return {start, end};
}

// The TXT file read ahead in pieces of a mebibyte, so that walking a long
// stretch that no header points into costs one read of it, not a locked read
// for every head. Reads nothing at or past `end`.
class ReadAhead {
 public:
  ReadAhead(ConferenceFiles& files, std::int64_t end) : files_(files), end_(end) {}
  // The bytes from `at` (below the end) on, `need` of them at least when the
  // end allows; `*have` receives how many are held.
  const std::uint8_t* from(std::int64_t at, std::size_t need, std::size_t* have) {
    std::int64_t held_end = start_ + static_cast<std::int64_t>(buffer_.size());
    // Refills when the wanted bytes start before the buffer or run past it. The buffer starts out
    // empty, so the first call always reads. Near the end fewer than `need` bytes may remain, so
    // callers must look at *have.
    if (at < start_ || at + static_cast<std::int64_t>(need) > held_end) {
      auto size = static_cast<std::size_t>(std::min<std::int64_t>(window, end_ - at));
      buffer_.resize(size);
      // read_txt is given a 32-bit offset, which is why note_orphan caps the end at 4 GiB.
      files_.read_txt(static_cast<std::uint32_t>(at), buffer_.data(),
                      static_cast<std::uint32_t>(size));
      start_ = at;
      held_end = at + static_cast<std::int64_t>(size);
    }
    *have = static_cast<std::size_t>(held_end - at);
    // The pointer holds until the next call, which may resize the buffer or fill it with other
    // bytes.
    return buffer_.data() + (at - start_);
  }

 private:
  static constexpr std::int64_t window = 1 << 20;
  ConferenceFiles& files_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t start_ = 0;
  std::int64_t end_;
};

// The first byte from `at` on, before `end`, that is not zero; `end` when
// there is none.
std::int64_t past_zeros(ReadAhead& r, std::int64_t at, std::int64_t end) {
  while (at < end) {
    std::size_t have = 0;
    // Asks for one byte but uses all that are held, so the loop goes round once per buffer and not
    // once per byte.
    const std::uint8_t* p = r.from(at, 1, &have);
    std::size_t i = 0;
    // Skips eight zero bytes at a time; memcpy allows p + i to be unaligned. If the first non-zero
    // byte is at 13, the word at 0 is skipped, the word at 8 stops the loop, and the byte loop
    // below ends at 13.
    for (std::uint64_t word; i + 8 <= have; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (word != 0) break;
    }
    while (i < have && p[i] == 0) ++i;
    at += static_cast<std::int64_t>(i);
    // Stopping inside the buffer means a non-zero byte was found; otherwise the search goes on
    // with the next piece.
    if (i < have) return at;
  }
  return end;
}

// Bytes [from, to) of the TXT file that no header points into, noted once:
// walked entry by entry from their heads, where two empty heads in a row
// begin a stretch of zero bytes (a file grown without its bytes written),
// which is passed over whole. Nothing past 4 GiB can be read or pointed to.
void note_orphan(Look& l, std::int64_t from, std::int64_t to) {
  constexpr std::int64_t head = bbsdata::TxtEntry::head_size;
  std::int64_t end = std::min<std::int64_t>(to, std::int64_t{1} << 32);
  ReadAhead ahead(l.files, end);
  std::int64_t at = from;
  // -1 means that no stretch of zeros was met.
  std::int64_t zeros_from = -1;
  std::int64_t zeros_to = -1;
  int entries = 0;
  // Goes on only while a whole head fits, so the length read below lies inside the buffer even
  // when a second head does not fit.
  while (at + head <= end) {
    std::size_t have = 0;
    const std::uint8_t* p = ahead.from(at, 2 * head, &have);
    // One empty head alone may be a real entry without text, so it is counted as one; it takes two
    // in a row to be treated as unwritten space.
    if (have >= 2 * head && std::all_of(p, p + 2 * head, [](std::uint8_t b) { return b == 0; })) {
      zeros_from = at;
      zeros_to = past_zeros(ahead, at, end);
      at = zeros_to;
      // The walk ends here because the first non-zero byte need not be the start of a head, so
      // lengths read from there on would mean nothing.
      break;
    }
    std::int64_t next = at + head + bbsdata::le::load16(p + bbsdata::TxtEntry::stored_length);
    // An entry reaching past `to` would run into bytes that a header claims, so these are not
    // whole entries. Stopping leaves `at` short of `to`, which selects the general wording below.
    if (next > to) break;
    at = next;
    ++entries;
  }
  // `to` is exclusive but the finding names the last byte: 1000 and 1500 print as 1000 to 1499.
  long long a = from, b = to - 1;
  // Entries are counted in the finding only if they fill the stretch exactly, with no zeros and
  // nothing left over.
  if (at == to && entries > 0 && zeros_from < 0) {
    note(l, "orphan_text", format("%s bytes %lld to %lld hold %d text %s that no header points "
                                  "to",
                                  l.txt.c_str(), a, b, entries, entries == 1 ? "entry" : "entries"));
    return;
  }
  std::string text = format("%s bytes %lld to %lld belong to no message", l.txt.c_str(), a, b);
  // Zeros from 300 on in a stretch from 100 to 500 take the second branch and print as bytes 300
  // to 499.
  if (zeros_from == from && zeros_to == to)
    text += "; they are all zero";
  else if (zeros_from >= 0)
    text += format("; bytes %lld to %lld of them are all zero", static_cast<long long>(zeros_from),
                   static_cast<long long>(zeros_to - 1));
  note(l, "orphan_text", text);
}

void check_texts(Look& l) {
  std::vector<std::pair<std::int64_t, std::int64_t>> covered;
  for (std::size_t k = 1; k <= l.headers.size(); ++k) {
    auto range = check_entry(l, k);
    if (range.second > range.first) covered.push_back(range);
  }
  // Headers may point into the file in any order; the sweep below needs the ranges by rising
  // start.
  std::sort(covered.begin(), covered.end());
  std::int64_t reached = 0;
  for (const auto& [start, end] : covered) {
    if (start > reached) note_orphan(l, reached, start);
    // max keeps `reached` from moving back when one range lies inside another. Ranges 0-100, 40-60
    // and 150-200 in a file of 220 bytes leave two orphans: 100 to 149 here, and 200 to 219 after
    // the loop.
    reached = std::max(reached, end);
  }
  if (l.files.txt_bytes() > reached) note_orphan(l, reached, l.files.txt_bytes());
}

// The first `count` entries of an index file, fewer when the file is shorter.
// Nothing when the file does not exist.
std::vector<std::uint8_t> load_user_index(const bbsdata::Base& base, const char* file,
                                          std::uint16_t count, bool* exists) {
  std::string path = base.path(std::string("MWORK\\") + file);
  int error = 0;
  platform::File s = shareio::open_retry(path.c_str(), "rb", platform::share_mode_deny_none, &error);
  *exists = static_cast<bool>(s);
  // A missing index is a finding for the caller to word; other failures to open end the check
  // through fail_with, which must not return, as the lines below use s.
  if (!s && error == platform::error_not_found) return {};
  if (!s) kolva::fail_with(std::string("Unable to open: ") + file);
  std::int64_t length = platform::ops.file_length(s);
  std::int64_t whole = length < 0 ? 0 : length / bbsdata::UserIndexEntry::size;
  // A part of an entry at the end of the file is dropped by the division. The minimum is taken
  // before narrowing, so the result fits 16 bits however long the file is.
  auto have = static_cast<std::uint16_t>(std::min<std::int64_t>(whole, count));
  std::vector<std::uint8_t> table(std::size_t{have} * bbsdata::UserIndexEntry::size);
  // An empty table counts as read without touching the file.
  bool read = have == 0 ||
              shareio::read_locked(table.data(), bbsdata::UserIndexEntry::size, have, s) == have;
  s.close();
  if (!read) kolva::fail_with(std::string("Disk read error: ") + file);
  return table;
}

}  // namespace

ConferenceCheck check_conference(const MessageBase& base, std::uint16_t number,
                                 const MconfInfo& mconf) {
  ConferenceCheck c;
  c.number = number;
  ConferenceFiles f = base.open_conference(number);
  c.messages = f.ptr_count();
  Look l{f,
         {},
         {},
         c.findings,
         bbsdata::conference_file_name(number, "PTR"),
         bbsdata::conference_file_name(number, "IDX"),
         bbsdata::conference_file_name(number, "TXT")};
  // k is 16 bits wide: after record 65535 it wraps to 0, which is again within the count, so
  // without the test for 0 a full file would loop for ever.
  for (std::uint16_t k = 1; k <= f.ptr_count() && k != 0; ++k)
    l.headers.push_back(f.read_header(k));
  for (std::uint16_t k = 1; k <= f.idx_count() && k != 0; ++k) l.index.push_back(f.read_index(k));
  check_sizes(l);
  check_pairs(l);
  check_order(l);
  check_gaps(l);
  check_highest(l, mconf);
  check_texts(l);
  return c;
}

std::vector<Finding> check_user_index(const bbsdata::Base& base, const char* file,
                                      std::uint16_t user_count) {
  std::vector<Finding> out;
  if (user_count == 0) return out;  // the importer reads no index then
  bool exists = false;
  std::vector<std::uint8_t> table = load_user_index(base, file, user_count, &exists);
  // Never more than user_count, since load_user_index stops there; surplus entries in the file are
  // not checked.
  std::size_t have = table.size() / bbsdata::UserIndexEntry::size;
  if (!exists)
    out.push_back({Severity::fault, "index_short",
                   format("%s does not exist, but USERS.DAT holds %u users", file,
                          unsigned{user_count})});
  else if (have < user_count)
    out.push_back({Severity::fault, "index_short",
                   format("%s holds %zu %s for the %u users of USERS.DAT", file, have,
                          have == 1 ? "entry" : "entries", unsigned{user_count})});
  std::uint32_t previous = 0;
  for (std::size_t i = 1; i <= have; ++i) {
    const std::uint8_t* e = &table[(i - 1) * bbsdata::UserIndexEntry::size];
    std::uint32_t crc = bbsdata::le::load32(e + bbsdata::UserIndexEntry::name_crc);
    std::uint16_t user = bbsdata::le::load16(e + bbsdata::UserIndexEntry::user_number);
    // Equal hashes are allowed, as two names can share one. The comparison is unsigned.
    if (i > 1 && crc < previous)
      out.push_back({Severity::fault, "index_order",
                     format("%s entry %zu (name hash %08X) comes after entry %zu (%08X): "
                            "entries must ascend by name hash",
                            file, i, crc, i - 1, previous)});
    // Users count from 1: with 10 users, 0 and 11 are faults while 1 and 10 pass.
    if (user == 0 || user > user_count)
      out.push_back({Severity::fault, "index_user",
                     format("%s entry %zu names user %u, but USERS.DAT holds users 1 to %u", file,
                            i, unsigned{user}, unsigned{user_count})});
    // Moves on even after a fault, so hashes 10, 50, 20, 30 give one fault, at entry 3, and not
    // another at entry 4.
    previous = crc;
  }
  return out;
}

}  // namespace tbmsg
