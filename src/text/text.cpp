#include "text/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// ICU indexes strings with int32_t.
void check_size(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 2)) throw std::length_error("text: string too long");
}

// Next code point at byte i (advanced); an ill-formed sequence (its maximal
// subpart, as ICU counts it) yields U+FFFD.
UChar32 next_cp(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? kReplacement : c;
}

// UTF-8 -> UTF-16, leniently. When `offsets` is given, offsets[k] is the byte
// offset where UTF-16 unit k begins, and offsets[length] == s.size().
icu::UnicodeString to_utf16(std::string_view s, std::vector<std::size_t>* offsets = nullptr) {
  check_size(s);
  icu::UnicodeString out;
  if (offsets) {
    offsets->clear();
    offsets->reserve(s.size() + 1);
  }
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    const UChar32 c = next_cp(s, i);
    out.append(c);
    if (offsets) {
      offsets->push_back(static_cast<std::size_t>(start));
      if (U_IS_SUPPLEMENTARY(c)) offsets->push_back(static_cast<std::size_t>(start));
    }
  }
  if (offsets) offsets->push_back(s.size());
  return out;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string to_utf8(const icu::UnicodeString& u, int32_t begin, int32_t end) {
  std::string out;
  u.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

[[noreturn]] void icu_fail(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

}  // namespace

std::string trim(std::string_view s) {
  if (!is_valid_utf8(s)) return trim(decode_utf8_lenient(s));
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    if (!u_isUWhiteSpace(next_cp(s, i))) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), begin, i, c);
    if (!u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::size_t length(std::string_view s) {
  check_size(s);
  std::size_t count = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n; ++count) next_cp(s, i);
  return count;
}

std::string cut(std::string_view s, std::size_t n) {
  if (!is_valid_utf8(s)) return cut(decode_utf8_lenient(s), n);
  const int32_t size = static_cast<int32_t>(s.size());
  int32_t i = 0;
  for (std::size_t k = 0; k < n && i < size; ++k) next_cp(s, i);
  return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

std::string lower(std::string_view s) {
  // ASCII text (times, addresses) lowers byte by byte, as full case mapping would; so does
  // Japanese mail, nearly all kana, kanji and ASCII, when nothing in it has case but A-Z.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
      case_profile(s).lower_is_ascii)
    return ascii_lower(s);
  const icu::UnicodeString src = to_utf16(s);
  UErrorCode status = U_ZERO_ERROR;
  // Full case mapping may grow the text (U+0130 becomes two code units).
  int32_t cap = src.length() * 3 + 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<UChar[]> buf(new UChar[static_cast<std::size_t>(cap)]);
    status = U_ZERO_ERROR;
    const int32_t len = u_strToLower(buf.get(), cap, src.getBuffer(), src.length(), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      cap = len + 1;
      continue;
    }
    if (U_FAILURE(status)) icu_fail("lower", status);
    return to_utf8(icu::UnicodeString(buf.get(), len));
  }
  icu_fail("lower", status);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string nfkc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) icu_fail("nfkc", status);
  const icu::UnicodeString out = norm->normalize(to_utf16(s), status);
  if (U_FAILURE(status)) icu_fail("nfkc", status);
  return to_utf8(out);
}

// Well-formed UTF-8 as U8_NEXT accepts it, checked without decoding: every mail body
// passes here several times, so ASCII runs and the common three-byte sequences (all of
// Japanese text) take the short ways.
std::size_t invalid_utf8_at(std::string_view s) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* p = begin;
  const unsigned char* const end = p + s.size();
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    const std::ptrdiff_t left = end - p;
    if (c < 0x80) {
      ++p;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      if (left < 3 || !cont(p[1]) || !cont(p[2])) return static_cast<std::size_t>(p - begin);
      p += 3;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || !cont(p[1])) return static_cast<std::size_t>(p - begin);
      p += 2;
    } else if (c == 0xE0 || c == 0xED) {
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xE0 ? 0xBF : 0x9F;
      if (left < 3 || p[1] < lo || p[1] > hi || !cont(p[2])) return static_cast<std::size_t>(p - begin);
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (left < 4 || p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return static_cast<std::size_t>(p - begin);
      p += 4;
    } else {
      return static_cast<std::size_t>(p - begin);
    }
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) {
  check_size(s);
  return invalid_utf8_at(s) == std::string_view::npos;
}

std::string decode_utf8_lenient(std::string_view bytes) {
  check_size(bytes);
  std::string out;
  out.reserve(bytes.size());
  const int32_t n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, n, c);
    if (c >= 0) {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

// ---------------------------------------------------------------------------

namespace {

// A set of code points with a bit table for the BMP, where nearly every lookup falls.
class CodePointSet {
 public:
  explicit CodePointSet(icu::UnicodeSet set) : set_(std::move(set)) {
    set_.freeze();
    for (UChar32 c = 0; c < 0x10000; ++c)
      if (set_.contains(c)) bmp_.set(static_cast<std::size_t>(c));
  }
  bool contains(char32_t c) const {
    return c < 0x10000 ? bmp_.test(c) : set_.contains(static_cast<UChar32>(c));
  }

 private:
  icu::UnicodeSet set_;
  std::bitset<0x10000> bmp_;
};

icu::UnicodeSet set_of(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern), status);
  if (U_FAILURE(status)) icu_fail("unicode set", status);
  return set;
}

// ICU's own definition of \w in its regular expressions.
const CodePointSet& word_set() {
  static const CodePointSet s(set_of(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"));
  return s;
}

const CodePointSet& letter_number_set() {
  static const CodePointSet s(set_of(u"[\\p{L}\\p{N}]"));
  return s;
}

const CodePointSet& lowercase_changing_set() {
  static const CodePointSet s(set_of(u"[[:Changes_When_Lowercased:]-[A-Z]]"));
  return s;
}

// Non-ASCII characters that case-insensitive matching may take for ASCII letters: those
// whose full case folding holds one (ß, ſ, ligatures, İ, ...) and those that the case
// closure of [a-zA-Z] adds (the Kelvin sign, ſ).
const CodePointSet& ascii_hazard_set() {
  static const CodePointSet s([] {
    icu::UnicodeSet out;
    const icu::UnicodeSet folding = set_of(u"[:Changes_When_Casefolded:]");
    for (int32_t r = 0; r < folding.getRangeCount(); ++r) {
      for (UChar32 c = folding.getRangeStart(r); c <= folding.getRangeEnd(r); ++c) {
        if (c < 0x80) continue;
        UChar src[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(src, n, c);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = u_strFoldCase(folded, 8, src, n, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) icu_fail("case folding", status);
        for (int32_t k = 0; k < len; ++k)
          if (folded[k] < 0x80) out.add(c);
      }
    }
    icu::UnicodeSet letters = set_of(u"[a-zA-Z]");
    letters.closeOver(USET_CASE_INSENSITIVE);
    letters.removeAllStrings();
    letters.remove(0, 0x7F);
    out.addAll(letters);
    return out;
  }());
  return s;
}

}  // namespace

std::optional<char32_t> code_point_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  int32_t k = static_cast<int32_t>(i);
  return static_cast<char32_t>(next_cp(s, k));
}

std::optional<char32_t> code_point_before(std::string_view s, std::size_t i) {
  if (i == 0 || i > s.size()) return std::nullopt;
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, k, c);
  return static_cast<char32_t>(c < 0 ? kReplacement : c);
}

bool is_regex_word(char32_t c) { return word_set().contains(c); }
bool is_letter_or_number(char32_t c) { return letter_number_set().contains(c); }
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

namespace {

// Per BMP code point: bit 0 when lower-casing changes it (A-Z aside), bit 1 when case
// folding may take it for an ASCII letter.
const std::array<std::uint8_t, 0x10000>& case_bits() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<std::uint8_t, 0x10000>>();
    const CodePointSet& lowering = lowercase_changing_set();
    const CodePointSet& hazard = ascii_hazard_set();
    for (char32_t c = 0; c < 0x10000; ++c)
      (*t)[c] = static_cast<std::uint8_t>((lowering.contains(c) ? 1 : 0) | (hazard.contains(c) ? 2 : 0));
    return t;
  }();
  return *table;
}

}  // namespace

CaseProfile case_profile(std::string_view s) {
  if (!is_valid_utf8(s)) return {false, false};
  const auto& bits = case_bits();
  const CodePointSet& lowering = lowercase_changing_set();
  const CodePointSet& hazard = ascii_hazard_set();
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned seen = 0;  // the union of the bits met so far
  for (std::size_t i = 0; i < n;) {
    const unsigned char c0 = b[i];
    if (c0 < 0x80) {
      ++i;
    } else if (c0 < 0xE0) {
      seen |= bits[((c0 & 0x1Fu) << 6) | (b[i + 1] & 0x3Fu)];
      i += 2;
    } else if (c0 < 0xF0) {
      seen |= bits[((c0 & 0x0Fu) << 12) | ((b[i + 1] & 0x3Fu) << 6) | (b[i + 2] & 0x3Fu)];
      i += 3;
    } else {
      const char32_t c = ((c0 & 0x07u) << 18) | ((b[i + 1] & 0x3Fu) << 12) | ((b[i + 2] & 0x3Fu) << 6) | (b[i + 3] & 0x3Fu);
      seen |= (lowering.contains(c) ? 1u : 0u) | (hazard.contains(c) ? 2u : 0u);
      i += 4;
    }
    if (seen == 3) break;
  }
  return {(seen & 1) == 0, (seen & 2) == 0};
}

bool is_caseless(char32_t c) {
  icu::UnicodeSet one(static_cast<UChar32>(c), static_cast<UChar32>(c));
  one.closeOver(USET_CASE_INSENSITIVE);
  return one.size() == 1 && one.contains(static_cast<UChar32>(c));
}

// ---------------------------------------------------------------------------

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool case_insensitive) : impl_(new Impl) {
  std::unique_ptr<Impl> guard(impl_);
  // \b is the plain boundary between a word character of any script (letters, digits,
  // underscore) and anything else. ICU's UAX #29 word rules (UREGEX_UWORD) would also
  // break between Latin and kana or between a kanji and a digit, so "Java" would stand
  // apart in "Javaエンジニア", which the keyword rules do not want.
  uint32_t flags = 0;
  if (case_insensitive) flags |= UREGEX_CASE_INSENSITIVE;
  UParseError perr{};
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(to_utf16(pattern), flags, perr, status));
  if (U_FAILURE(status) || !impl_->pattern) {
    throw std::runtime_error("regex: " + std::string(u_errorName(status)) + " at offset " +
                             std::to_string(perr.offset) + " in pattern \"" + std::string(pattern) + "\"");
  }
  guard.release();
}

Regex::~Regex() { delete impl_; }

Regex::Regex(Regex&& other) noexcept : impl_(other.impl_) { other.impl_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

namespace {

struct Subject {
  icu::UnicodeString u;
  std::vector<std::size_t> offsets;  // UTF-16 index -> byte offset
};

std::unique_ptr<icu::RegexMatcher> make_matcher(const icu::RegexPattern* pattern, const Subject& subject) {
  if (!pattern) throw std::logic_error("regex: used after move");
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to the subject; `subject` outlives it.
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(subject.u, status));
  if (U_FAILURE(status)) icu_fail("regex", status);
  return m;
}

Regex::Match make_match(icu::RegexMatcher& m, const Subject& subject) {
  UErrorCode status = U_ZERO_ERROR;
  Regex::Match match;
  match.begin = subject.offsets[static_cast<std::size_t>(m.start(status))];
  match.end = subject.offsets[static_cast<std::size_t>(m.end(status))];
  const int32_t groups = m.groupCount();
  match.groups.reserve(static_cast<std::size_t>(groups) + 1);
  for (int32_t g = 0; g <= groups; ++g) {
    const int32_t b = m.start(g, status);
    const int32_t e = m.end(g, status);
    if (U_FAILURE(status)) icu_fail("regex", status);
    if (b < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(to_utf8(subject.u, b, e));
    }
  }
  if (U_FAILURE(status)) icu_fail("regex", status);
  return match;
}

}  // namespace

std::optional<Regex::Match> Regex::search(std::string_view s, std::size_t from) const {
  if (from > s.size()) return std::nullopt;
  Subject subject;
  subject.u = to_utf16(s, &subject.offsets);
  auto m = make_matcher(impl_ ? impl_->pattern.get() : nullptr, subject);
  // First UTF-16 unit at or after the byte offset (a `from` inside a
  // multi-byte character starts at the next character).
  std::size_t start = 0;
  while (subject.offsets[start] < from) ++start;
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(static_cast<int64_t>(start), status)) {
    if (U_FAILURE(status)) icu_fail("regex", status);
    return std::nullopt;
  }
  return make_match(*m, subject);
}

std::vector<Regex::Match> Regex::find_all(std::string_view s) const {
  Subject subject;
  subject.u = to_utf16(s, &subject.offsets);
  auto m = make_matcher(impl_ ? impl_->pattern.get() : nullptr, subject);
  std::vector<Match> out;
  while (m->find()) out.push_back(make_match(*m, subject));
  return out;
}

std::string Regex::replace_all(std::string_view s, std::string_view replacement) const {
  Subject subject;
  subject.u = to_utf16(s);
  auto m = make_matcher(impl_ ? impl_->pattern.get() : nullptr, subject);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString out = m->replaceAll(to_utf16(replacement), status);
  if (U_FAILURE(status)) icu_fail("regex replacement", status);
  return to_utf8(out);
}

// ---------------------------------------------------------------------------

namespace {

bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// True when no character of an NFKC text but ASCII letters can change under lower-casing:
// every other character is kana, kanji, CJK punctuation or one of the symbol blocks
// (punctuation, arrows, box drawing, shapes) that have no case. Japanese mail is
// nearly all of this.
bool caseless_after_nfkc(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c < 0x80 || (c >= 0x80 && c <= 0xBF)) continue;  // ASCII, or inside a sequence
    if (c >= 0xE3 && c <= 0xE9) continue;                // U+3000..U+9FFF
    if (c == 0xE2 && i + 1 < n) {
      const unsigned char d = p[i + 1];
      // U+2183 (E2 86 83) is the one cased letter among the arrows.
      const bool reversed_c = d == 0x86 && i + 2 < n && p[i + 2] == 0x83;
      if (!reversed_c && (d <= 0x83 || d == 0x86 || d == 0x87 || (d >= 0x94 && d <= 0x9F))) continue;
    }
    return false;
  }
  return true;
}

// What the three-byte character at p folds to by a rule simple enough for FoldDiff to
// apply without ICU, or nothing: U+3000 is a space, U+FF01..U+FF5E are the ASCII
// characters 0xFEE0 below them (lowered), ① to ⑨ their digits and ㈱ "(株)". At most five
// bytes: a character grows by two at the most.
std::string_view simple_fold(const char* p) {
  static const std::string ascii = [] {
    std::string out;
    for (char c = '!'; c <= '~'; ++c) out.push_back(ascii_lower(c));
    return out;
  }();
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  if (u[0] == 0xE3 && u[1] == 0x80 && u[2] == 0x80) return " ";
  if (u[0] == 0xE3 && u[1] == 0x88 && u[2] == 0xB1) return "(株)";
  if (u[0] == 0xE2 && u[1] == 0x91 && u[2] >= 0xA0 && u[2] <= 0xA8) return std::string_view("123456789").substr(u[2] - 0xA0, 1);
  if (u[0] != 0xEF || (u[1] != 0xBC && u[1] != 0xBD) || (u[2] & 0xC0) != 0x80) return {};
  const unsigned cp = 0xF000u | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
  if (cp < 0xFF01 || cp > 0xFF5E) return {};
  return std::string_view(ascii).substr(cp - 0xFF01, 1);
}

}  // namespace

std::string nfkc_lower(std::string_view s) {
  if (ascii_only(s)) return ascii_lower(s);
  if (!is_valid_utf8(s)) return lower(nfkc(s));  // the slow path replaces bad bytes with U+FFFD
  return nfkc_lower_valid(s);
}

std::string nfkc_lower_valid(std::string_view s) {
  // ASCII is its own NFKC form; only its capitals change.
  if (ascii_only(s)) return ascii_lower(s);
  // Computed on the UTF-8 directly: long texts (mail bodies) go through here in bulk, and
  // the round trip through UTF-16 would double the time.
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 4)) return lower(nfkc(s));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_form = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return lower(nfkc(s));
  const icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  std::string composed;
  composed.reserve(s.size());
  {
    icu::StringByteSink<std::string> sink(&composed);
    nfkc_form->normalizeUTF8(0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return lower(nfkc(s));
  if (caseless_after_nfkc(composed)) {
    for (char& c : composed) c = ascii_lower(c);
    return composed;
  }
  const std::string_view src = composed;
  std::string out;
  out.reserve(src.size());
  icu::StringByteSink<std::string> sink(&out);
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(src.data(), static_cast<int32_t>(src.size())), sink, nullptr,
                            status);
  if (U_FAILURE(status)) return lower(nfkc(s));
  return out;
}

FoldDiff FoldDiff::of(std::string_view s, bool valid, std::string* folded_out) {
  FoldDiff d;
  if (ascii_only(s)) {
    if (folded_out) *folded_out = ascii_lower(s);
    return d;
  }
  auto whole = [&d, s, folded_out] {
    d.whole_ = true;
    d.code_ = nfkc_lower(s);
    if (folded_out) *folded_out = d.code_;
    return std::move(d);
  };
  // Texts beyond ICU's sizes, or broken, are kept folded whole.
  if (s.size() > static_cast<std::size_t>(INT32_MAX / 4) || (!valid && !is_valid_utf8(s))) return whole();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_form = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return whole();
  // The same two steps as nfkc_lower_valid, each recording what it changed.
  icu::Edits edits;
  std::string folded;
  {
    icu::Edits composing;
    std::string composed;
    composed.reserve(s.size());
    {
      icu::StringByteSink<std::string> sink(&composed);
      nfkc_form->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, &composing, status);
    }
    if (U_FAILURE(status)) return whole();
    if (caseless_after_nfkc(composed)) {
      // Only ASCII capitals change from here, and apply() lowers those itself.
      for (char& c : composed) c = ascii_lower(c);
      folded = std::move(composed);
      edits = std::move(composing);
    } else {
      icu::Edits lowering;
      folded.reserve(composed.size());
      {
        icu::StringByteSink<std::string> sink(&folded);
        icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(composed.data(), static_cast<int32_t>(composed.size())), sink,
                                  &lowering, status);
      }
      edits.mergeAndAppend(composing, lowering, status);
    }
    if (U_FAILURE(status)) return whole();
  }
  auto put = [&d](std::size_t n) {
    for (; n >= 0x80; n >>= 7) d.code_.push_back(static_cast<char>(0x80 | (n & 0x7F)));
    d.code_.push_back(static_cast<char>(n));
  };
  std::size_t end = 0;  // of the span before
  for (icu::Edits::Iterator it = edits.getCoarseChangesIterator(); it.next(status);) {
    if (!it.hasChange()) continue;
    const auto from = static_cast<std::size_t>(it.sourceIndex()), length = static_cast<std::size_t>(it.oldLength());
    const std::string_view now(folded.data() + it.destinationIndex(), static_cast<std::size_t>(it.newLength()));
    // A folded text holds no ASCII capitals: equal but for case means only capitals changed.
    if (ascii_iequals(s.substr(from, length), now)) continue;
    const bool simple = length == 3 && !now.empty() && simple_fold(s.data() + from) == now;
    put((from - end) * 2 + (simple ? 1 : 0));
    if (!simple) {
      put(length);
      put(now.size());
      d.code_.append(now);
    }
    end = from + length;
  }
  if (U_FAILURE(status)) return whole();
  d.code_.shrink_to_fit();
  if (folded_out) *folded_out = std::move(folded);
  return d;
}

void FoldDiff::apply(std::string_view s, std::string& out) const {
  if (whole_) {
    out.assign(code_);
    return;
  }
  // Room for the longest result: the text, every replacement written out, and two bytes
  // for each of the others (each takes a byte at least); cut to size at the end.
  out.resize(s.size() + 2 * code_.size());
  char* dst = out.data();
  const char* src = s.data();
  // ASCII capitals lowered eight bytes at a time: in each byte below 0x80, adding
  // 0x80 - 'A' sets the top bit from 'A' up, adding 0x80 - 'Z' - 1 from after 'Z' up.
  auto lowered = [&dst, src](std::size_t from, std::size_t to) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    std::size_t i = from;
    for (; i + 8 <= to; i += 8, dst += 8) {
      std::uint64_t x;
      std::memcpy(&x, src + i, 8);
      const std::uint64_t low7 = x & (0x7F * ones);
      const std::uint64_t upper = (low7 + (0x80 - 'A') * ones) & ~(low7 + (0x80 - 'Z' - 1) * ones) & ~x & (0x80 * ones);
      x |= upper >> 2;
      std::memcpy(dst, &x, 8);
    }
    for (; i < to; ++i) {
      const unsigned char c = static_cast<unsigned char>(src[i]);
      *dst++ = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
    }
  };
  const auto* p = reinterpret_cast<const unsigned char*>(code_.data());
  const auto* const stop = p + code_.size();
  auto get = [&p] {
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = *p++;
      n |= static_cast<std::size_t>(b & 0x7F) << shift;
      if (b < 0x80) return n;
    }
  };
  std::size_t at = 0;
  while (p < stop) {
    const std::size_t lead = get(), from = at + lead / 2;
    lowered(at, from);
    if (lead % 2) {
      const std::string_view folded = simple_fold(src + from);
      std::memcpy(dst, folded.data(), folded.size());
      dst += folded.size();
      at = from + 3;
      continue;
    }
    const std::size_t length = get(), replacement = get();
    std::memcpy(dst, p, replacement);
    dst += replacement;
    p += replacement;
    at = from + length;
  }
  lowered(at, s.size());
  out.resize(static_cast<std::size_t>(dst - out.data()));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int32_t next_code_point(std::string_view s, std::size_t& i) {
  check_size(s);
  int32_t k = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(k);
  return c;
}

bool is_control_or_format(char32_t c) {
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

int decimal_digit_at(std::string_view s, std::size_t& i) {
  const UChar32 c = next_code_point(s, i);
  if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(c);
}

}  // namespace text
