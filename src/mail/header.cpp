#include "mail/header.h"

#include <algorithm>
#include <map>

#include "mail/charset.h"
#include "text/base64.h"
#include "text/text.h"

namespace mail {
namespace {

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_wsp(std::string_view s) {
  while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
  return s;
}

std::string decode_b(std::string_view s) {
  text::Base64Error why = text::Base64Error::none;
  std::optional<std::string> out = text::decode_base64(s, {}, &why);
  if (out) return std::move(*out);
  if (why == text::Base64Error::data_after_padding) throw MalformedWord("data after Base64 padding");
  if (why == text::Base64Error::bad_length) throw MalformedWord("incorrect Base64 length");
  throw MalformedWord("invalid Base64 character");
}

std::string decode_q(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < s.size() && text::hex_digit_value(s[i + 1]) >= 0 && text::hex_digit_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One token of a value: plain text or an encoded word (still undecoded).
struct Token {
  bool word = false;
  std::string_view text;     // plain text, or the encoded text of the word
  std::string charset;       // words only
  char encoding = 0;         // 'b' or 'q'
};

// Parses "=?charset?e?text?=" at s[i]; returns the length or 0.
std::size_t match_word(std::string_view s, std::size_t i, Token& t) {
  if (s.substr(i, 2) != "=?") return 0;
  std::size_t cs_begin = i + 2;
  std::size_t q1 = s.find('?', cs_begin);
  if (q1 == std::string_view::npos || q1 == cs_begin) return 0;
  std::string_view cs = s.substr(cs_begin, q1 - cs_begin);
  if (std::any_of(cs.begin(), cs.end(), [](char c) { return is_wsp(c) || c == '='; })) return 0;
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return 0;
  char enc = s[q1 + 1];
  if (enc != 'b' && enc != 'B' && enc != 'q' && enc != 'Q') return 0;
  std::size_t text_begin = q1 + 3;
  std::size_t end = s.find('?', text_begin);
  if (end == std::string_view::npos || end + 1 >= s.size() || s[end + 1] != '=') return 0;
  std::string_view text = s.substr(text_begin, end - text_begin);
  if (std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; })) return 0;
  std::string charset = text::ascii_lower(cs);
  if (auto star = charset.find('*'); star != std::string::npos) charset.resize(star);  // RFC 2231 language
  t.word = true;
  t.text = text;
  t.charset = std::move(charset);
  t.encoding = static_cast<char>(enc | 0x20);
  return end + 2 - i;
}

std::vector<Token> tokenise(std::string_view s) {
  std::vector<Token> out;
  std::size_t plain = 0, i = 0;
  while (i < s.size()) {
    Token t;
    std::size_t n = (s[i] == '=') ? match_word(s, i, t) : 0;
    if (!n) {
      ++i;
      continue;
    }
    if (i > plain) out.push_back(Token{false, s.substr(plain, i - plain), {}, 0});
    out.push_back(std::move(t));
    i += n;
    plain = i;
  }
  if (plain < s.size()) out.push_back(Token{false, s.substr(plain), {}, 0});
  return out;
}

std::string read_plain(std::string_view bytes) {
  return *to_utf8(bytes, "utf-8", Undecodable::replace);
}

}  // namespace

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

bool has_encoded_words(std::string_view value) {
  for (std::size_t i = value.find("=?"); i != std::string_view::npos; i = value.find("=?", i + 1)) {
    Token t;
    if (match_word(value, i, t)) return true;
  }
  return false;
}

std::vector<WordPiece> split_encoded_words(std::string_view value) {
  std::string unfolded = unfold(value);
  std::vector<Token> tokens = tokenise(unfolded);
  std::vector<WordPiece> pieces;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (!t.word) {
      bool between_words = k > 0 && k + 1 < tokens.size() && tokens[k - 1].word && tokens[k + 1].word &&
                           trim_wsp(t.text).empty();
      if (!between_words) pieces.push_back(WordPiece{std::string(t.text), std::nullopt});
      continue;
    }
    std::string bytes = t.encoding == 'b' ? decode_b(t.text) : decode_q(t.text);
    if (!pieces.empty() && pieces.back().charset && *pieces.back().charset == t.charset) {
      pieces.back().bytes += bytes;  // a character may be split across two words
    } else {
      pieces.push_back(WordPiece{std::move(bytes), t.charset});
    }
  }
  return pieces;
}

std::string decode_header_words(std::string_view raw) {
  std::vector<WordPiece> pieces;
  try {
    pieces = split_encoded_words(raw);
  } catch (const MalformedWord&) {
    return read_plain(unfold(raw));
  }
  std::string out;
  for (const WordPiece& p : pieces) {
    if (p.charset)
      out += to_utf8_or(p.bytes, *p.charset, "us-ascii", Undecodable::replace);
    else
      out += read_plain(p.bytes);
  }
  return out;
}

std::string decode_words_strict(std::string_view text) {
  if (text.empty() || !has_encoded_words(text)) return std::string(text);
  std::string out;
  for (const WordPiece& p : split_encoded_words(text)) {
    std::string_view charset = p.charset ? std::string_view(*p.charset) : std::string_view("utf-8");
    auto s = to_utf8(p.bytes, charset, Undecodable::strict);
    if (!s) throw CharsetError("unknown encoding: " + std::string(charset));
    out += *s;
  }
  return out;
}

std::string decode_words_lenient(std::string_view text) {
  if (text.empty() || !has_encoded_words(text)) return std::string(text);
  std::string out;
  for (const WordPiece& p : split_encoded_words(text)) {
    if (p.charset)
      out += to_utf8_or(p.bytes, *p.charset, "utf-8", Undecodable::replace);
    else
      out += p.bytes;
  }
  return out;
}

// ---- Parameters ----

namespace {

// Reads a quoted string by the quoting rules, starting after its opening quote; i ends
// after the closing one.
std::string read_quoted(std::string_view s, std::size_t& i) {
  std::string out;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return out;
    if (c == '\\' && i < s.size()) c = s[i++];
    out.push_back(c);
  }
  return out;  // unterminated: the rest of the value
}

bool has_escape_sequence(std::string_view bytes) { return bytes.find('\x1B') != std::string_view::npos; }

bool has_8bit(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Where the closing quote stands when the value is written by whole characters of a
// charset, from `b` (after the opening quote); npos when it is not closed.
using QuoteEnd = std::size_t (*)(std::string_view s, std::size_t b);

// CP932: the trail byte of a two-byte character may be a backslash (ソ, 表, 能…).
std::size_t cp932_quote_end(std::string_view s, std::size_t b) {
  auto lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  auto trail = [](unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); };
  for (std::size_t k = b; k < s.size();) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c == '"') return k;
    k += lead(c) && k + 1 < s.size() && trail(static_cast<unsigned char>(s[k + 1])) ? 2 : 1;
  }
  return std::string_view::npos;
}

// ISO-2022-JP: between the escape sequences any printable byte, quote and backslash
// included, is half of a character (or a katakana of the half-width set).
std::size_t jis_quote_end(std::string_view s, std::size_t b) {
  bool ascii = true, shifted = false;
  for (std::size_t k = b; k < s.size();) {
    const char c = s[k];
    if (c == '\x1B' && k + 2 < s.size()) {
      const std::string_view esc = s.substr(k + 1, 2);
      if (esc == "(B" || esc == "(J" || esc == "(H") {
        ascii = true;
      } else if (esc[0] == '$' || esc == "(I") {
        ascii = false;
      }
      k += esc == "$(" && k + 3 < s.size() ? 4 : 3;
      continue;
    }
    if (c == '\x0E' || c == '\x0F') shifted = c == '\x0E';
    if (c == '"' && ascii && !shifted) return k;
    ++k;
  }
  return std::string_view::npos;
}

// EUC-JP: every byte of a character is above 0x7F, so the first quote closes.
std::size_t plain_quote_end(std::string_view s, std::size_t b) { return s.find('"', b); }

// The bytes in `charset` when every one of them reads cleanly.
std::optional<std::string> read_cleanly(std::string_view bytes, const char* charset) {
  try {
    return to_utf8(bytes, charset, Undecodable::strict);
  } catch (const CharsetError&) {
    return std::nullopt;
  }
}

// A quoted value. Japanese mailers write a name as raw bytes in their charset and never
// escape it, and a byte of such a character may be a backslash or a quote: a value with
// escape sequences, or with 8-bit bytes that are not UTF-8, is read in the first Japanese
// charset whose characters reach a closing quote and decode cleanly, before any
// unescaping; the result is UTF-8. Other values follow the quoting rules (UTF-8 has
// neither byte inside a character). i starts after the opening quote and ends after the
// closing one.
std::string read_quoted_value(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  std::string quoted = read_quoted(s, i);
  const std::string_view region = s.substr(start, i - start);
  const bool escapes = has_escape_sequence(region);
  if (!escapes && (!has_8bit(region) || text::is_valid_utf8(quoted))) return quoted;
  auto read_as = [&](const char* charset, QuoteEnd quote_end) -> std::optional<std::string> {
    const std::size_t end = quote_end(s, start);
    if (end == std::string_view::npos) return std::nullopt;
    auto read = read_cleanly(s.substr(start, end - start), charset);
    if (read) i = end + 1;
    return read;
  };
  if (escapes) {
    if (auto read = read_as("iso-2022-jp", jis_quote_end)) return *read;
    if (text::is_valid_utf8(quoted)) return quoted;
  }
  if (auto read = read_as("cp932", cp932_quote_end)) return *read;
  if (auto read = read_as("euc-jp", plain_quote_end)) return *read;
  return quoted;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && text::hex_digit_value(s[i + 1]) >= 0 && text::hex_digit_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A name as raw bytes: UTF-8, else the Japanese charsets mailers write names in
// (ISO-2022-JP first when it holds escape sequences, then CP932, then EUC-JP).
std::string read_raw_name(std::string_view bytes) {
  if (has_escape_sequence(bytes))
    if (auto s = read_cleanly(bytes, "iso-2022-jp")) return *s;
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  for (const char* charset : {"cp932", "euc-jp"})
    if (auto s = read_cleanly(bytes, charset)) return *s;
  return read_plain(bytes);
}

// "charset'language'text" of an extended value; the text percent-decoded and read.
std::string read_extended(std::string_view first, std::string_view rest_decoded_bytes, bool first_encoded) {
  std::string charset;
  std::string_view text = first;
  if (first_encoded) {
    std::size_t q1 = first.find('\'');
    std::size_t q2 = q1 == std::string_view::npos ? q1 : first.find('\'', q1 + 1);
    if (q2 != std::string_view::npos) {
      charset = std::string(first.substr(0, q1));
      text = first.substr(q2 + 1);
    }
  }
  std::string bytes = (first_encoded ? percent_decode(text) : std::string(text)) + std::string(rest_decoded_bytes);
  if (charset.empty()) return read_raw_name(bytes);
  return to_utf8_or(bytes, charset, "utf-8", Undecodable::replace);
}

}  // namespace

ParameterisedValue parse_parameterised(std::string_view raw_in) {
  std::string raw = unfold(raw_in);
  std::string_view s = raw;
  ParameterisedValue out;
  std::size_t i = s.find(';');
  out.token = text::ascii_lower(trim_wsp(s.substr(0, i)));
  if (i == std::string_view::npos) return out;
  ++i;
  while (i < s.size()) {
    while (i < s.size() && (is_wsp(s[i]) || s[i] == ';')) ++i;
    if (i >= s.size()) break;
    std::size_t name_end = i;
    while (name_end < s.size() && s[name_end] != '=' && s[name_end] != ';') ++name_end;
    std::string name = text::ascii_lower(trim_wsp(s.substr(i, name_end - i)));
    if (name_end >= s.size() || s[name_end] == ';') {  // a parameter without a value
      i = name_end;
      continue;
    }
    i = name_end + 1;
    while (i < s.size() && is_wsp(s[i])) ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      ++i;
      value = read_quoted_value(s, i);
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      std::size_t end = s.find(';', i);
      if (end == std::string_view::npos) end = s.size();
      value = std::string(trim_wsp(s.substr(i, end - i)));
      i = end;
    }
    if (!name.empty()) out.params.push_back(Param{std::move(name), std::move(value)});
  }
  return out;
}

const Param* ParameterisedValue::find(std::string_view name) const {
  for (const Param& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

bool ParameterisedValue::has(std::string_view name) const {
  for (const Param& p : params) {
    std::string_view n = p.name;
    if (n.substr(0, name.size()) == name && (n.size() == name.size() || n[name.size()] == '*')) return true;
  }
  return false;
}

std::optional<std::string> ParameterisedValue::decoded(std::string_view name) const {
  std::string ext = std::string(name) + "*";
  if (const Param* p = find(ext)) return read_extended(p->value, {}, true);
  // Sections name*0, name*1*, … in numeric order, as many as are given.
  std::map<unsigned, const Param*> sections;
  std::map<unsigned, bool> encoded;
  for (const Param& p : params) {
    std::string_view n = p.name;
    if (n.size() <= ext.size() || n.substr(0, ext.size()) != ext) continue;
    std::string_view num = n.substr(ext.size());
    bool enc = !num.empty() && num.back() == '*';
    if (enc) num.remove_suffix(1);
    if (num.empty() || num.size() > 4 || !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    unsigned k = static_cast<unsigned>(std::stoul(std::string(num)));
    if (sections.emplace(k, &p).second) encoded[k] = enc;
  }
  if (!sections.empty() && sections.begin()->first == 0) {
    std::string rest;
    unsigned expect = 1;
    for (auto it = std::next(sections.begin()); it != sections.end() && it->first == expect; ++it, ++expect)
      rest += encoded[it->first] ? percent_decode(it->second->value) : it->second->value;
    return read_extended(sections.begin()->second->value, rest, encoded[0]);
  }
  if (const Param* p = find(name)) return read_raw_name(p->value);
  return std::nullopt;
}

// ---- Addresses ----

namespace {

// An addr-spec without its comments and the blanks outside quoted parts.
std::string clean_addr_spec(std::string_view a) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c == '\\' && i + 1 < a.size() && (quoted || depth > 0)) {
      if (quoted) {
        out.push_back(c);
        out.push_back(a[i + 1]);
      }
      ++i;
      continue;
    }
    if (depth > 0) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '(') {
      depth = 1;
      continue;
    }
    if (!quoted && is_wsp(c)) continue;
    out.push_back(c);
  }
  return out;
}

// "Big Bug bb@bug.com": words before a bare address are a name without its brackets.
std::string_view bare_mailbox(std::string_view bare) {
  bare = trim_wsp(bare);
  if (bare.find('"') != std::string_view::npos) return bare;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < bare.size()) {
    while (i < bare.size() && is_wsp(bare[i])) ++i;
    std::size_t b = i;
    while (i < bare.size() && !is_wsp(bare[i])) ++i;
    if (i > b) words.push_back(bare.substr(b, i - b));
  }
  if (words.size() < 2) return bare;
  std::string_view found;
  for (std::string_view w : words) {
    if (w.front() == '@' || w.back() == '@') return bare;  // obsolete spacing around '@'
    if (w.find('@') != std::string_view::npos) found = w;
  }
  return found.empty() ? bare : found;
}

struct AddressScanner {
  std::string_view s;
  std::size_t i = 0;
  std::vector<Address> out;

  // One entry up to a top-level ',' ';' or the end; a ':' first opens a group.
  void run() {
    std::string group;
    bool in_group = false;
    while (i < s.size()) {
      std::string display, angle, bare, comment;
      bool has_angle = false;
      bool group_start = false;
      while (i < s.size()) {
        char c = s[i];
        if (c == ',' || (c == ';' && in_group)) break;
        if (c == ';') {  // stray ';' outside a group separates too
          break;
        }
        if (c == ':' && !in_group && !has_angle) {
          group_start = true;
          ++i;
          break;
        }
        if (c == '"') {
          ++i;
          std::string q = read_quoted(s, i);
          display += q;
          bare += '"' + q + '"';
          continue;
        }
        if (c == '(') {
          comment = read_comment();
          continue;
        }
        if (c == '<') {
          ++i;
          std::size_t end = s.find('>', i);
          if (end == std::string_view::npos) end = s.size();
          angle = std::string(s.substr(i, end - i));
          has_angle = true;
          i = end < s.size() ? end + 1 : end;
          continue;
        }
        display.push_back(c);
        bare.push_back(c);
        ++i;
      }
      if (group_start) {
        group = decode_header_words(trim_wsp(display));
        in_group = true;
        continue;
      }
      std::string address;
      std::string name;
      if (has_angle) {
        std::string_view a = trim_wsp(angle);
        if (!a.empty() && a.front() == '@') {  // obsolete route "@a,@b:"
          std::size_t colon = a.find(':');
          a = colon == std::string_view::npos ? std::string_view() : a.substr(colon + 1);
        }
        address = clean_addr_spec(a);
        name = decode_header_words(trim_wsp(display));
      } else {
        address = clean_addr_spec(bare_mailbox(bare));
        name = decode_header_words(trim_wsp(comment));
      }
      if (!address.empty()) out.push_back(Address{std::move(name), std::move(address), in_group ? group : ""});
      if (i < s.size()) {
        if (s[i] == ';' && in_group) {
          in_group = false;
          group.clear();
        }
        ++i;
      }
    }
  }

  std::string read_comment() {
    std::string out;
    int depth = 0;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        out.push_back(s[i++]);
        continue;
      }
      if (c == '(') {
        if (depth++ > 0) out.push_back(c);
        continue;
      }
      if (c == ')') {
        if (--depth == 0) break;
        out.push_back(c);
        continue;
      }
      out.push_back(c);
    }
    return out;
  }
};

}  // namespace

std::vector<Address> parse_addresses(std::string_view raw) {
  std::string unfolded = unfold(raw);
  AddressScanner sc;
  sc.s = unfolded;
  sc.run();
  return std::move(sc.out);
}

std::string first_address(std::string_view raw) {
  auto list = parse_addresses(raw);
  return list.empty() ? std::string() : list.front().address;
}

}  // namespace mail
