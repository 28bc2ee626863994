// What the importer must make of a message file's bytes, worked out apart
// from its code: the body it reads and stores and the words it takes as
// names. Used by the hostile-input table and by the run's fuzz target, so
// header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/text_codec.h"

namespace bodyrule {

// The file as a DOS text stream gives it: every CR dropped, the text ends at
// the first Ctrl-Z.
inline std::string dos_text(const std::string& file) {
  std::string text;
  for (char c : file) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  return text;
}

// The body: pieces of at most 255 characters through a line feed, the line
// feed dropped, each piece cut at its first NUL, an empty piece stored as
// " ", each followed by a NUL; at most 200 pieces and fewer than 40000 bytes.
inline std::string expected_body(const std::string& file) {
  std::string text = dos_text(file);
  std::string body;
  std::size_t at = 0;
  for (int lines = 0; lines < 200 && at < text.size(); ++lines) {
    std::size_t end = at;
    while (end < text.size() && end - at < 255 && text[end] != '\n') ++end;
    if (end < text.size() && end - at < 255) ++end;  // the line feed
    std::string piece = text.substr(at, end - at);
    at = end;
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    piece.resize(std::strlen(piece.c_str()));
    if (piece.empty()) piece.push_back(' ');
    if (body.size() + piece.size() + 1 >= 40000) break;
    body += piece + '\0';
  }
  return body;
}

// What of a body (as expected_body gives it) TriBBS gets to read back: all
// of it when it is at most 32767 bytes, or at most 36863 bytes that compress
// to at most 32767; otherwise the body without its last line, asked again.
inline std::string stored_body(std::string body) {
  std::vector<std::uint8_t> out(codec::max_compressed_size(body.size()));
  std::vector<std::uint8_t> work(codec::compress_work_size);
  for (;;) {
    if (body.size() <= 32767) return body;
    if (body.size() <= 36863) {
      codec::Result r = codec::compress(reinterpret_cast<const std::uint8_t*>(body.data()),
                                        static_cast<std::uint16_t>(body.size()), out.data(),
                                        out.size(), work.data(), work.size());
      if (r.length <= 32767) return body;
    }
    std::size_t cut = body.size() - 1;  // its last NUL
    while (cut > 0 && body[cut - 1] != '\0') --cut;
    body.resize(cut);
  }
}

// What TriBBS reads back of a message file once it is posted.
inline std::string posted_body(const std::string& file) { return stored_body(expected_body(file)); }

// A name as the importer stores it: each control byte as '?'.
inline std::string stored_name(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first `count` whitespace-separated words of a DOS text, each cut to
// 19 characters and then at its first NUL; fewer when the text runs out.
inline std::vector<std::string> first_words(const std::string& file, std::size_t count) {
  std::string text = dos_text(file);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (words.size() < count) {
    while (at < text.size() && is_space(text[at])) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    std::string w = text.substr(at, std::min<std::size_t>(end - at, 19));
    w.resize(std::strlen(w.c_str()));
    words.push_back(w);
    at = end;
  }
  return words;
}

// Upper case at the start of each space-separated word, lower case after.
inline std::string capitalized(std::string s) {
  bool in_word = false;
  for (char& c : s) {
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      in_word = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

// How many of the recipient's names the file gives on one line: 0 for a
// file of nothing but blanks, 1 when the first word's line holds no second
// word, else 2. A file with fewer than 2 is set aside, never posted.
inline int names_on_one_line(const std::string& file) {
  std::string text = dos_text(file);
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  if (at == text.size()) return 0;
  while (at < text.size() && !is_space(text[at])) ++at;
  while (at < text.size() && text[at] != '\n' && is_space(text[at])) ++at;
  return at < text.size() && text[at] != '\n' ? 2 : 1;
}

}  // namespace bodyrule
