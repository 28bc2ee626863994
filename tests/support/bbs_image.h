// The test's own picture of a BBS tree before and after an import: the
// starting tree of the run tests, and every file's expected bytes after a
// list of postings, computed from the documented offsets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/sample/tree.h"

namespace testsupport {

using sample::Bytes;

// Relative path (with '/') to bytes.
using Images = std::map<std::string, Bytes>;

struct Posting {
  std::string to_name;     // as stored in the header
  std::string body;        // plain body: lines each followed by a NUL
  std::string date_time;   // MM/DD/YY HH:MM
};

// The standard tree of `bbs` (sample::standard_bbs()): C: is the tree root;
// the BBS in TRIBBS, the importer's home in KOLVA (SYSDAT2.DAT, NODE.DAT),
// the door in DOOR.
void write_tree(const std::string& root, const sample::Bbs& bbs);
// A file's bytes, or for a file over 16 MB a marker of its size only, so
// that a large sparse file is compared without being read.
Bytes file_image(const std::string& path);
// Every file under TRIBBS and the two of KOLVA, as the tree now holds them
// (as file_image gives them).
Images images_of(const std::string& root);
// The images after `postings` into `conference` from `sysop`, starting from
// `start` (the tree's images before the run; `bbs` gives its users).
Images after_postings(Images start, const sample::Bbs& bbs, int conference,
                      const std::string& sysop, const std::vector<Posting>& postings);
// A text entry as the importer must write it for a body of at most 32767
// bytes: compressed when shorter.
Bytes text_entry(const std::string& body);
// A description of the first difference between two image sets, or "".
std::string first_difference(const Images& expected, const Images& actual);

}  // namespace testsupport
