// Writes a TriBBS tree byte by byte from its documented offsets. Knows nothing
// of the importer's own record code.
#include "tools/sample/tree.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "bbsdata/le.h"

namespace sample {
namespace {

namespace le = bbsdata::le;

// Callers take a record full of the pattern and then store the known fields over it. The order
// matters: filling afterwards would wipe those fields.
Bytes filled(unsigned salt, std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = filler(salt, i);
  return b;
}

// A NUL-terminated text in a field of `width`; zeros behind it.
void put_text(std::uint8_t* field, std::size_t width, const std::string& text) {
  // One byte is kept back for the NUL, so a longer text is cut to width - 1 characters. A date and
  // time such as "01/02/24 03:04" has 14 and just fits its field of 15.
  std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

// Conferences count from 1. at() throws std::out_of_range for a number past the end, and for 0 as
// well, since -1 becomes a huge index.
const Conference& conference(const Bbs& bbs, int n) {
  return bbs.conferences.at(static_cast<std::size_t>(n - 1));
}

}  // namespace

Bbs standard_bbs() {
  Bbs bbs;
  bbs.system_message_count = 65534;  // the second posting wraps it to 0
  bbs.alias_enabled = true;
  bbs.file_areas = 3;
  Conference general;
  general.header_word = 0xA5C3;
  general.highest = 41;
  general.messages = {
      {"01/02/24 03:04", "Bob Smith", "All", "Rules", {"Be nice.", " ", "The sysop"}},
      {"01/03/24 10:00", "John Smith", "Bob Smith", "Hi", {"Hello there"}},
      {"01/04/24 23:59", "Bob Smith", "John Smith", "Re: Hi", {"Hi John"}},
  };
  Conference empty;
  empty.header_word = 0x0201;
  empty.highest = 0;
  bbs.conferences = {general, empty};
  // The personal counts are in conference order. John Smith has an empty alias, so index_image
  // gives him the placeholder key 0xFFFFFFF1 in ALIAS.IDX.
  bbs.users = {
      {"Bob Smith", "Sysop", 100, {5, 6}},
      {"John Smith", "", 0xFFFFFFFFu, {65535, 0}},
      {"Mary-ann Jones", "Shadow", 7, {1, 2}},
  };
  return bbs;
}

// The sum is cut to its low byte: salt 1 at offset 0 gives 128 + 37 = 165, or 0xA5, and at offset
// 10 it gives 275 - 256 = 19. Since 11 * 256 is a multiple of 256, the pattern would repeat every
// 256 bytes without the last term, which shifts each further block by 3.
std::uint8_t filler(unsigned salt, std::size_t at) {
  return static_cast<std::uint8_t>(0x80 + salt * 37 + at * 11 + (at >> 8) * 3);
}

// The register starts with all bits set and is inverted at the end, so an empty text gives 0 and
// "123456789" gives 0xCBF43926. Case counts: callers get the CRC of the name exactly as spelled.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  // Read as unsigned char so that a byte of 0x80 or more is not sign-extended into the upper bits
  // of the register.
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

Bytes sysdat1_image(const Bbs& bbs) {
  Bytes b = filled(1, 256);
  le::store16(&b[99], bbs.system_message_count);
  le::store16(&b[157], bbs.alias_enabled ? 1 : 0);
  return b;
}

Bytes sysdat2_image(const Bbs& bbs) {
  Bytes b = filled(2, 256);
  // Copies the NUL too and leaves the pattern behind it: "C:\TRIBBS" takes 10 bytes. The directory
  // must be shorter than 256 characters to fit the record.
  std::memcpy(b.data(), bbs.main_directory.c_str(), bbs.main_directory.size() + 1);
  return b;
}

Bytes node_image() { return filled(3, 256); }

Bytes mconf_image(const Bbs& bbs) {
  Bytes out;
  for (std::size_t i = 0; i < bbs.conferences.size(); ++i) {
    // Each conference has its own salt, so a record written in another's place can be told by its
    // filler.
    Bytes r = filled(10 + static_cast<unsigned>(i), 256);
    le::store16(&r[2], bbs.conferences[i].header_word);
    le::store32(&r[102], static_cast<std::uint32_t>(bbs.conferences[i].highest));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes farea_image(const Bbs& bbs) {
  return filled(4, static_cast<std::size_t>(bbs.file_areas) * 1280);
}

Bytes users_image(const Bbs& bbs) {
  Bytes out;
  for (std::size_t i = 0; i < bbs.users.size(); ++i) {
    Bytes r = filled(20 + static_cast<unsigned>(i), 256);
    le::store32(&r[181], bbs.users[i].messages_posted);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Entries are 6 bytes: the 32-bit key, then the 16-bit user number.
Bytes index_image(const Bbs& bbs, bool aliases) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;
  for (std::size_t i = 0; i < bbs.users.size(); ++i) {
    const std::string& key = aliases ? bbs.users[i].alias : bbs.users[i].name;
    // A user without an alias gets a key no name hashes to in these trees.
    std::uint32_t crc = key.empty() ? 0xFFFFFFF0u + static_cast<std::uint32_t>(i % 8) : crc32(key);
    // The number is the user's place in USERS.DAT counted from 1, taken before sorting, because
    // the sort breaks the link between position and user.
    entries.emplace_back(crc, static_cast<std::uint16_t>(i + 1));
  }
  // Pairs compare by key first and by user number second, so equal keys come out in user order.
  std::sort(entries.begin(), entries.end());
  Bytes out(entries.size() * 6);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    le::store32(&out[i * 6], entries[i].first);
    le::store16(&out[i * 6 + 4], entries[i].second);
  }
  return out;
}

// Ten bytes for each conference and two for each file area: the standard BBS gives 2 * 10 + 3 * 2
// = 26.
std::size_t sup_record_size(const Bbs& bbs) {
  return 10 * bbs.conferences.size() + 2 * static_cast<std::size_t>(bbs.file_areas);
}

Bytes sup_image(const Bbs& bbs) {
  std::size_t size = sup_record_size(bbs);
  Bytes out;
  for (std::size_t u = 0; u < bbs.users.size(); ++u) {
    Bytes r = filled(40 + static_cast<unsigned>(u), size);
    for (std::size_t k = 0; k < bbs.conferences.size(); ++k) {
      const auto& p = bbs.users[u].personal;
      // The count sits in the last two bytes of each 10-byte conference block: offset 8 for
      // conference 1, 18 for conference 2. The other bytes, the file areas' among them, keep the
      // pattern.
      le::store16(&r[k * 10 + 8], k < p.size() ? p[k] : 0);
    }
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes ptr_record(const std::string& date_time, const std::string& from, const std::string& to,
                 const std::string& subject, std::uint16_t header_word,
                 std::uint32_t text_offset, std::int32_t number) {
  // Starts from zeros, not the pattern, so each byte not stored below is 0. ptr_image then
  // overlays filler on some of them.
  Bytes r(239, 0);
  put_text(&r[0], 15, date_time);
  put_text(&r[15], 31, from);
  put_text(&r[46], 31, to);
  put_text(&r[77], 41, subject);
  le::store16(&r[118], header_word);
  le::store16(&r[120], 0);
  le::store16(&r[122], 1);
  le::store32(&r[146], text_offset);
  le::store32(&r[150], static_cast<std::uint32_t>(number));
  return r;
}

Bytes idx_record(std::uint32_t from_crc, std::uint32_t to_crc, std::int32_t number) {
  Bytes r(16, 0);
  le::store32(&r[0], from_crc);
  le::store32(&r[4], to_crc);
  le::store32(&r[8], static_cast<std::uint32_t>(number));
  return r;
}

Bytes plain_entry(const std::vector<std::string>& lines) {
  Bytes out(4, 0);  // the text's length and flag word, filled in last
  for (const std::string& l : lines) {
    out.insert(out.end(), l.begin(), l.end());
    out.push_back(0);
  }
  // The length leaves out the 4-byte head: the one line "Hi John" gives 8, in an entry of 12
  // bytes. The lines with their NULs must total at most 65535 bytes to fit the 16-bit field.
  le::store16(&out[0], static_cast<std::uint16_t>(out.size() - 4));
  le::store16(&out[2], 0);
  return out;
}

Bytes ptr_image(const Bbs& bbs, int n) {
  const Conference& c = conference(bbs, n);
  Bytes out;
  std::uint32_t offset = 0;
  // Starts one below the first number, as the loop increments before use: 41 - 3 = 38, so the
  // messages get 39, 40 and 41 and the last one equals the conference's highest.
  std::int32_t number = c.highest - static_cast<std::int32_t>(c.messages.size());
  for (const Message& m : c.messages) {
    Bytes r = ptr_record(m.date_time, m.from, m.to, m.subject, c.header_word, offset, ++number);
    // The BBS's own headers carry its bytes in the fields kolva leaves alone.
    for (std::size_t i = 124; i < 146; ++i) r[i] = filler(60, i);
    // Bytes 154 to 158 are passed over and stay 0, as ptr_record left them.
    for (std::size_t i = 159; i < 239; ++i) r[i] = filler(61, i);
    out.insert(out.end(), r.begin(), r.end());
    // Must advance exactly as txt_image lays the entries out, hence the shared plain_entry and the
    // same message order. The sample's entries take 25, 16 and 12 bytes, so the offsets are 0, 25
    // and 41.
    offset += static_cast<std::uint32_t>(plain_entry(m.lines).size());
  }
  return out;
}

Bytes idx_image(const Bbs& bbs, int n) {
  const Conference& c = conference(bbs, n);
  Bytes out;
  // Numbered the same way as in ptr_image, so record k of both files stands for the same message.
  std::int32_t number = c.highest - static_cast<std::int32_t>(c.messages.size());
  for (const Message& m : c.messages) {
    // The CRCs cover the whole names, while the header holds at most 30 characters of each.
    Bytes r = idx_record(crc32(m.from), crc32(m.to), ++number);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes txt_image(const Bbs& bbs, int n) {
  Bytes out;
  for (const Message& m : conference(bbs, n).messages) {
    Bytes e = plain_entry(m.lines);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps bytes such as 0x0A from being translated on Windows, and trunc discards what
  // an earlier run left in the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream-buffer iterators deliver raw bytes and skip no whitespace; an empty file gives an empty
  // vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bbs(const std::string& bbs_host, const std::string& home_host, const Bbs& bbs) {
  std::string mwork = bbs_host + "/MWORK";
  // Both directories have to exist before the first write_bytes, which throws when it cannot open
  // its file.
  std::filesystem::create_directories(mwork);
  std::filesystem::create_directories(home_host);
  write_bytes(bbs_host + "/SYSDAT1.DAT", sysdat1_image(bbs));
  write_bytes(home_host + "/SYSDAT2.DAT", sysdat2_image(bbs));
  write_bytes(home_host + "/NODE.DAT", node_image());
  write_bytes(mwork + "/MCONF.DAT", mconf_image(bbs));
  write_bytes(mwork + "/FAREA.DAT", farea_image(bbs));
  write_bytes(mwork + "/USERS.DAT", users_image(bbs));
  write_bytes(mwork + "/USERS.IDX", index_image(bbs, false));
  if (bbs.alias_enabled) write_bytes(mwork + "/ALIAS.IDX", index_image(bbs, true));
  write_bytes(mwork + "/USERS.SUP", sup_image(bbs));
  for (std::size_t n = 1; n <= bbs.conferences.size(); ++n) {
    // A conference without messages gets no files at all, so the standard BBS has M0001.* but no
    // M0002.*. Files already there from another tree are not removed.
    if (bbs.conferences[n - 1].messages.empty()) continue;
    char name[16];
    std::snprintf(name, sizeof name, "/M%04zu.", n);
    int k = static_cast<int>(n);
    write_bytes(mwork + name + "PTR", ptr_image(bbs, k));
    write_bytes(mwork + name + "IDX", idx_image(bbs, k));
    write_bytes(mwork + name + "TXT", txt_image(bbs, k));
  }
}

}  // namespace sample
