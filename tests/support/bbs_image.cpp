// Expected images of a BBS tree after postings, computed from the documented
// offsets: the counters raised in place, the records and text entries added
// at their places, every other byte as the tree was written.
#include "tests/support/bbs_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "bbsdata/le.h"
#include "codec/text_codec.h"

namespace runtest {
namespace {

namespace le = bbsdata::le;

// The number is padded to four digits: 7 and "PTR" give TRIBBS/MWORK/M0007.PTR, relative to the
// root like the keys of Images.
std::string conference_file(int n, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "TRIBBS/MWORK/M%04d.%s", n, ext);
  return name;
}

// Overwrites in place, or grows the file first, filling any gap before the offset with zeros.
void put_at(Bytes& file, std::size_t offset, const Bytes& bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string cut(const std::string& s, std::size_t n) { return s.substr(0, std::min(s.size(), n)); }

// The characters a header's name field of 31 bytes holds before its NUL.
constexpr std::size_t name_characters = 30;

// The user a name hash leads to, as the BBS's indexes do: 0 when none.
std::size_t find_user(const sample::Bbs& bbs, std::uint32_t crc) {
  // All names are tried before any alias, so one user's name wins over an earlier user's alias.
  // The result counts from 1, which leaves 0 free for "none"; among equal hashes the first user
  // wins.
  for (std::size_t u = 0; u < bbs.users.size(); ++u)
    if (sample::crc32(bbs.users[u].name) == crc) return u + 1;
  if (!bbs.alias_enabled) return 0;
  for (std::size_t u = 0; u < bbs.users.size(); ++u)
    if (!bbs.users[u].alias.empty() && sample::crc32(bbs.users[u].alias) == crc) return u + 1;
  return 0;
}

}  // namespace

void write_tree(const std::string& root, const sample::Bbs& bbs) {
  sample::write_bbs(root + "/TRIBBS", root + "/KOLVA", bbs);
  std::filesystem::create_directories(root + "/DOOR");
}

Bytes file_image(const std::string& path) {
  std::uintmax_t size = std::filesystem::file_size(path);
  // Exactly 16777216 bytes are still read whole. A file of 20971520 bytes becomes the text "size
  // 20971520".
  if (size <= (16u << 20)) return sample::read_bytes(path);
  std::string marker = "size " + std::to_string(size);
  return Bytes(marker.begin(), marker.end());
}

Images images_of(const std::string& root) {
  Images out;
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root + "/TRIBBS")) {
    if (!e.is_regular_file()) continue;
    // generic_string() gives '/' on every platform, so the keys match those after_postings looks
    // up.
    out[fs::relative(e.path(), root).generic_string()] = file_image(e.path().string());
  }
  for (const char* name : {"KOLVA/SYSDAT2.DAT", "KOLVA/NODE.DAT"})
    out[name] = file_image(root + "/" + name);
  return out;
}

Bytes text_entry(const std::string& body) {
  Bytes text(body.begin(), body.end());
  Bytes packed(codec::max_compressed_size(text.size()) + 16);
  Bytes work(codec::compress_work_size);
  codec::Result r = codec::compress(text.data(), static_cast<std::uint16_t>(text.size()),
                                    packed.data(), packed.size(), work.data(), work.size());
  std::uint32_t n = r.length;
  // Packed only when strictly shorter; equal length stays plain. A body of 100 bytes packed to 60
  // gives a header of 60 and 1, then 60 bytes; unpacked it gives 100 and 0, then 100.
  bool use = n < text.size();
  if (use) packed.resize(n);
  Bytes entry(4);
  le::store16(&entry[0], static_cast<std::uint16_t>(use ? n : text.size()));
  le::store16(&entry[2], use ? 1 : 0);
  const Bytes& stored = use ? packed : text;
  for (std::uint8_t b : stored) entry.push_back(b);
  return entry;
}

Images after_postings(Images start, const sample::Bbs& bbs, int conference,
                      const std::string& sysop, const std::vector<Posting>& postings) {
  Images img = std::move(start);
  // References into a std::map stay valid while later lookups add keys. The counter files must
  // already be in `start`: a missing key would give an empty image, and the indexing below is
  // unchecked.
  Bytes& sys = img["TRIBBS/SYSDAT1.DAT"];
  Bytes& mconf = img["TRIBBS/MWORK/MCONF.DAT"];
  Bytes& ptr = img[conference_file(conference, "PTR")];
  Bytes& idx = img[conference_file(conference, "IDX")];
  Bytes& txt = img[conference_file(conference, "TXT")];
  Bytes& users = img["TRIBBS/MWORK/USERS.DAT"];
  Bytes& sup = img["TRIBBS/MWORK/USERS.SUP"];
  std::size_t sup_size = sample::sup_record_size(bbs);
  // Conferences count from 1 and their records take 256 bytes, so conference 3 starts at 512.
  std::size_t at = static_cast<std::size_t>(conference - 1) * 256;
  for (const Posting& p : postings) {
    le::store16(&sys[99], static_cast<std::uint16_t>(le::load16(&sys[99]) + 1));
    // The raised counter is itself the new message's number, stored in both the header and the
    // index record.
    std::int32_t number = static_cast<std::int32_t>(le::load32(&mconf[at + 102]) + 1);
    le::store32(&mconf[at + 102], static_cast<std::uint32_t>(number));
    // Taken before the entry is appended, so it is the entry's start; in an empty text file it is
    // 0.
    std::uint32_t offset = static_cast<std::uint32_t>(txt.size());
    Bytes entry = text_entry(p.body);
    txt.insert(txt.end(), entry.begin(), entry.end());
    // Cut before hashing, so the index record and the user lookup work from the same characters as
    // the header.
    std::string from = cut(sysop, name_characters);
    std::string to = cut(p.to_name, name_characters);
    // A partial record at the end is not counted and gets overwritten: 500 bytes give r = 2 and a
    // write at 478. The index uses the same r, which keeps both files in step.
    std::size_t r = ptr.size() / 239;  // records before this one
    put_at(ptr, r * 239,
           sample::ptr_record(p.date_time, from, to, "Tilebury Message",
                              le::load16(&mconf[at + 2]), offset, number));
    put_at(idx, r * 16, sample::idx_record(sample::crc32(from), sample::crc32(to), number));
    // A sender who is no known user raises no counter; the same goes for the recipient below.
    if (std::size_t s = find_user(bbs, sample::crc32(from)); s != 0) {
      std::uint8_t* field = &users[(s - 1) * 256 + 181];
      le::store32(field, le::load32(field) + 1);
    }
    if (std::size_t t = find_user(bbs, sample::crc32(to)); t != 0) {
      // One record per user, with 10 bytes for each conference: user 2 in conference 3 has the
      // counter at sup_size + 28.
      std::uint8_t* field = &sup[(t - 1) * sup_size + static_cast<std::size_t>(conference - 1) * 10 + 8];
      le::store16(field, static_cast<std::uint16_t>(le::load16(field) + 1));
    }
  }
  return img;
}

std::string first_difference(const Images& expected, const Images& actual) {
  for (const auto& [path, bytes] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) return path + " is missing";
    const Bytes& got = it->second;
    if (got == bytes) continue;
    // Stops at the shorter length, so when 10 bytes match the start of 12 the difference is
    // reported at byte 10.
    std::size_t i = 0;
    while (i < got.size() && i < bytes.size() && got[i] == bytes[i]) ++i;
    char text[160];
    std::snprintf(text, sizeof text, "%s differs at byte %zu (length %zu, expected %zu)",
                  path.c_str(), i, got.size(), bytes.size());
    return text;
  }
  // Reached only when every expected file is present and equal, so an extra file is reported last.
  for (const auto& [path, bytes] : actual)
    if (expected.find(path) == expected.end()) return path + " should not exist";
  return "";
}

}  // namespace runtest
