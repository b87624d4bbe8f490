#pragma once
// Unicode helpers over ICU. Every function takes and returns UTF-8.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// White space in the Unicode sense (White_Space property, U+3000 included) removed at both ends.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);  // empty after trim
// One hash of two texts, for keys made of a pair of them.
inline std::size_t hash_pair(std::string_view a, std::string_view b) noexcept {
  const std::size_t h = std::hash<std::string_view>()(a);
  return h ^ (std::hash<std::string_view>()(b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Length in code points.
std::size_t length(std::string_view s);
// The first n code points.
std::string cut(std::string_view s, std::size_t n);

// Full Unicode lower-casing (locale-independent).
std::string lower(std::string_view s);
// Only A-Z turned into a-z; every other byte kept.
std::string ascii_lower(std::string_view s);
// NFKC normalisation.
std::string nfkc(std::string_view s);
// lower(nfkc(s)), the form texts are compared in by the search; fast on Japanese text.
std::string nfkc_lower(std::string_view s);
// nfkc_lower for text already checked to be valid UTF-8 (what the CSV reader returns), so
// a bulk fold does not check every byte twice.
std::string nfkc_lower_valid(std::string_view s);

// nfkc_lower(s) kept as its differences from s: the spans of s that the fold changes in
// more than ASCII capitals, each with what stands for it. Japanese mail differs in few
// places (full-width letters, digits and spaces), so this takes a fraction of the room of
// a folded copy, and the copy is made again, quickly, where it is needed.
class FoldDiff {
 public:
  FoldDiff() = default;
  // valid: s is known to be valid UTF-8 (what the CSV reader returns). folded, when given,
  // receives nfkc_lower(s) itself.
  static FoldDiff of(std::string_view s, bool valid = false, std::string* folded = nullptr);
  // Writes nfkc_lower(s) into out; s is the text this was made from.
  void apply(std::string_view s, std::string& out) const;
  // The heap bytes it holds.
  std::size_t bytes() const { return code_.capacity(); }

 private:
  // Per changed span, in order, a base-128 number: the bytes from the end of the span
  // before, times two, plus one for a span that is one character of the few whose fold
  // apply() finds itself (an ideographic space, a full-width form of ASCII, ① to ⑨, ㈱:
  // most changes of Japanese mail); for any other span the number is even, and the span's
  // length and its replacement's length (base-128 numbers) follow, then the replacement.
  std::string code_;
  bool whole_ = false;  // code_ is the whole folded text
};

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t invalid_utf8_at(std::string_view s);
// Length of the well-formed sequence that starts at byte i (i < s.size()): 1 to 4, or 0
// when the bytes there are not one. Inline: decoders step through whole bodies with it.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  // The common three-byte sequences (all of Japanese text) first.
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return left >= 3 && cont(p[1]) && cont(p[2]) ? 3 : 0;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (c == 0xE0 || c == 0xED) {  // no overlong forms, no surrogates
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xE0 ? 0xBF : 0x9F;
    return left >= 3 && p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {  // nothing above U+10FFFF
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}
// Decodes leniently: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lenient(std::string_view bytes);

// The code point that starts at byte i, i moved past it; -1 for an ill-formed sequence,
// i then past its maximal subpart (as ICU and the lenient decoder count it).
int32_t next_code_point(std::string_view s, std::size_t& i);
// General category Cc, Cf, Zl or Zp: characters that show nothing of their own.
bool is_control_or_format(char32_t c);

// The value of the decimal digit of any script (full-width digits included) that starts
// at byte i, or -1 for any other character; i moves past the character either way.
int decimal_digit_at(std::string_view s, std::size_t& i);

// ASCII letters only (protocol keywords, header names, charset names); other bytes stay.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_iequals(std::string_view a, std::string_view b);
// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// ---- Character classes, for scanners that find literal text byte-wise and then check
// what stands around a hit the way the patterns below would ----

// The code point of valid UTF-8 that starts at byte i / that ends right before byte i;
// none at the end / at the start of the text.
std::optional<char32_t> code_point_at(std::string_view s, std::size_t i);
std::optional<char32_t> code_point_before(std::string_view s, std::size_t i);
// \w of Regex: Alphabetic, marks, decimal digits, connector punctuation, U+200C, U+200D.
bool is_regex_word(char32_t c);
// A letter or a number of any script (general categories L and N).
bool is_letter_or_number(char32_t c);
// White space in the Unicode sense, as trim() and \s of Regex take it (U+3000 included).
bool is_white_space(char32_t c);

// How a text behaves under case mapping, so that a scanner knows when plain ASCII case
// handling answers exactly as lower() and case-insensitive Regex matching would.
struct CaseProfile {
  bool lower_is_ascii = true;  // lower() changes nothing but A-Z
  bool ascii_isolated = true;  // case-insensitively, nothing but A-Z and a-z matches an ASCII
                               // letter (no ß, ſ, the Kelvin sign, ligatures, dotted İ, ...)
};
// Of valid UTF-8; invalid input gives both false.
CaseProfile case_profile(std::string_view s);
// True when case-insensitive matching lets c match nothing but itself (kana, kanji,
// digits, punctuation): a character of a keyword that needs no case handling.
bool is_caseless(char32_t c);

// Regular expressions with Unicode classes: \s, \w and \b follow Unicode.
class Regex {
 public:
  struct Match {
    std::size_t begin = 0;  // byte offsets into the searched UTF-8 text
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
  };
  // Throws std::runtime_error with ICU's message on a bad pattern.
  explicit Regex(std::string_view pattern, bool case_insensitive = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<Match> search(std::string_view s, std::size_t from = 0) const;
  std::vector<Match> find_all(std::string_view s) const;
  bool contains(std::string_view s) const { return search(s).has_value(); }
  // Replaces every match; `replacement` uses $1 for groups, as ICU does.
  std::string replace_all(std::string_view s, std::string_view replacement) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace text
