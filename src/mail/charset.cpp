#include "mail/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace mail {
namespace {

enum class Kind { utf8, ascii, iso2022jp, iconv };

struct Converter {
  Kind kind = Kind::iconv;
  std::string iconv_name;  // for Kind::iconv
};

const std::unordered_map<std::string_view, Converter>& alias_table() {
  static const std::unordered_map<std::string_view, Converter> table = [] {
    std::unordered_map<std::string_view, Converter> t;
    auto add = [&t](std::initializer_list<std::string_view> names, Converter c) {
      for (auto n : names) t.emplace(n, c);
    };
    add({"utf-8", "utf8", "unicode-1-1-utf-8", "x-unicode20utf8"}, {Kind::utf8, {}});
    add({"us-ascii", "ascii", "ansi_x3.4-1968", "iso646-us", "us", "cp367", "ibm367", "csascii",
         "iso-ir-6", "646"},
        {Kind::ascii, {}});
    // Windows writes its own Shift_JIS, whatever the label says.
    add({"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis", "windows-31j",
         "cswindows31j", "cp932", "ms932", "x-ms-cp932", "ibm-943", "sjis-win", "sjis-open"},
        {Kind::iconv, "CP932"});
    add({"euc-jp", "eucjp", "x-euc-jp", "cseucpkdfmtjapanese", "euc-jp-ms", "eucjp-ms", "eucjpms",
         "x-euc-jp-ms", "cp51932"},
        {Kind::iconv, "EUC-JP-MS"});
    add({"iso-2022-jp", "csiso2022jp", "iso2022jp", "iso-2022-jp-1", "iso-2022-jp-ms",
         "x-iso-2022-jp-ms", "cp50220", "cp50221", "cp50222"},
        {Kind::iso2022jp, {}});
    // Outlook labels Korean mail ks_c_5601-1987 and means its code page 949.
    add({"ks_c_5601-1987", "ks_c_5601-1989", "ks_c_5601", "ksc5601", "ksc_5601", "korean",
         "csksc56011987", "euc-kr", "euckr", "cseuckr", "cp949", "uhc", "ms949", "windows-949"},
        {Kind::iconv, "CP949"});
    add({"gb2312", "csgb2312", "euc-cn", "euccn", "x-gbk", "gbk", "cp936", "ms936", "windows-936",
         "gb_2312-80", "chinese"},
        {Kind::iconv, "GBK"});
    add({"big5", "big-5", "cn-big5", "csbig5", "x-x-big5", "cp950", "ms950", "windows-950"},
        {Kind::iconv, "CP950"});
    add({"iso-8859-8-i"}, {Kind::iconv, "ISO-8859-8"});
    add({"iso-8859-6-i"}, {Kind::iconv, "ISO-8859-6"});
    return t;
  }();
  return table;
}

// Lower case, surrounding blanks and quotes gone; empty when the name holds
// anything a charset name never does (so nothing like "//IGNORE" reaches iconv).
std::string normalise(std::string_view name) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  if (name.empty() || name.size() > 64) return {};
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':' || c == '+';
    if (!ok) return {};
    out.push_back(text::ascii_lower(c));
  }
  return out;
}

// Converters stay open for the thread's life: opening one loads its gconv module
// and closing the last one unloads it, which per mail costs more than the
// conversion itself. A handle is reset to its initial state before each use.
class OpenConverters {
 public:
  OpenConverters() = default;
  OpenConverters(const OpenConverters&) = delete;
  OpenConverters& operator=(const OpenConverters&) = delete;
  ~OpenConverters() {
    for (auto& [name, cd] : open_) iconv_close(cd);
  }
  // (iconv_t)-1 when iconv cannot read `from`. `*owned`: the caller closes it
  // (a hostile mail may name many charsets; only the first few stay open).
  iconv_t get(const std::string& from, bool* owned) {
    *owned = false;
    if (auto it = open_.find(from); it != open_.end()) {
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
      return it->second;
    }
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    if (open_.size() < kKept)
      open_.emplace(from, cd);
    else
      *owned = true;
    return cd;
  }

 private:
  static constexpr std::size_t kKept = 32;
  std::unordered_map<std::string, iconv_t> open_;
};

OpenConverters& open_converters() {
  thread_local OpenConverters converters;
  return converters;
}

struct IconvHandle {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool owned = false;
  IconvHandle(const std::string& from) : cd(open_converters().get(from, &owned)) {}
  ~IconvHandle() {
    if (ok() && owned) iconv_close(cd);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

}  // namespace

void keep_converters_loaded() {
  // One handle each, never closed, keeps the module in memory: the mail parser
  // opens and closes these charsets for every header it decodes.
  static const std::vector<iconv_t>* const kept = [] {
    auto* open = new std::vector<iconv_t>;  // kept to the end, past static destruction
    for (const char* name : {"CP932", "EUC-JP-MS", "ISO-2022-JP", "SHIFT_JIS", "EUC-JP"})
      if (iconv_t cd = iconv_open("UTF-8", name); cd != reinterpret_cast<iconv_t>(-1)) open->push_back(cd);
    return open;
  }();
  (void)kept;
}

namespace {

bool iconv_knows(const std::string& name) {
  IconvHandle h(name);
  return h.ok();
}

std::optional<Converter> resolve(std::string_view charset) {
  std::string n = normalise(charset);
  if (n.empty()) return std::nullopt;
  auto& t = alias_table();
  if (auto it = t.find(n); it != t.end()) return it->second;
  if (iconv_knows(n)) return Converter{Kind::iconv, n};
  return std::nullopt;
}

// Collects the UTF-8 output and applies the undecodable-byte policy.
class Sink {
 public:
  Sink(Undecodable mode, std::string_view charset) : mode_(mode), charset_(charset) {}
  void put(std::string_view s) { out_.append(s); }
  void put(char c) { out_.push_back(c); }
  void bad(unsigned char byte, std::size_t pos, std::size_t count = 1) {
    switch (mode_) {
      case Undecodable::strict: {
        char msg[160];
        std::snprintf(msg, sizeof msg, "cannot decode byte 0x%02x at position %zu as %.40s", byte, pos,
                      std::string(charset_).c_str());
        throw CharsetError(msg);
      }
      case Undecodable::replace:
        for (std::size_t i = 0; i < count; ++i) out_.append("\xEF\xBF\xBD");
        break;
      case Undecodable::drop:
        break;
    }
  }
  std::string take() { return std::move(out_); }

 private:
  Undecodable mode_;
  std::string_view charset_;
  std::string out_;
};

void decode_utf8(std::string_view s, Sink& sink) {
  std::size_t i = 0, run = 0;
  while (i < s.size()) {
    std::size_t n = text::utf8_sequence_length(s, i);
    if (n) {
      i += n;
      continue;
    }
    sink.put(s.substr(run, i - run));
    sink.bad(static_cast<unsigned char>(s[i]), i);
    run = ++i;
  }
  sink.put(s.substr(run));
}

void decode_ascii(std::string_view s, Sink& sink) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      sink.put(s.substr(run, i - run));
      sink.bad(static_cast<unsigned char>(s[i]), i);
      run = i + 1;
    }
  }
  sink.put(s.substr(run));
}

// `pairs`: the bytes are whole CP932 characters made from JIS pairs, so an
// unmapped lead byte takes its trail byte with it.
void decode_iconv(iconv_t cd, std::string_view s, Sink& sink, std::size_t base_pos, bool pairs = false) {
  // Output in pieces: E2BIG only asks for another round.
  std::string buf(std::min<std::size_t>(s.size() * 3 + 16, 16 * 1024), '\0');
  std::size_t i = 0;
  while (i < s.size()) {
    char* in = const_cast<char*>(s.data() + i);
    std::size_t in_left = s.size() - i;
    char* out = buf.data();
    std::size_t out_left = buf.size();
    std::size_t r = iconv(cd, &in, &in_left, &out, &out_left);
    int err = errno;
    sink.put(std::string_view(buf.data(), buf.size() - out_left));
    i = s.size() - in_left;
    if (r != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (err == EINVAL) {  // incomplete sequence at the end
      for (; i < s.size(); ++i) sink.bad(static_cast<unsigned char>(s[i]), base_pos + i);
      break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t skip = (pairs && c >= 0x81 && !(c >= 0xA1 && c <= 0xDF) && i + 1 < s.size()) ? 2 : 1;
    sink.bad(c, base_pos + i, skip);
    i += skip;
  }
  // Flush a stateful converter's pending output.
  char* out = buf.data();
  std::size_t out_left = buf.size();
  iconv(cd, nullptr, nullptr, &out, &out_left);
  sink.put(std::string_view(buf.data(), buf.size() - out_left));
}

// ISO-2022-JP: the escape sequences are read here; JIS X 0208 pairs go
// through CP932 so that the NEC and IBM extensions Windows writes survive.
class Iso2022Jp {
 public:
  Iso2022Jp(Sink& sink) : sink_(sink), cp932_(std::string("CP932")), eucjp_(std::string("EUC-JP-MS")) {
    if (!cp932_.ok() || !eucjp_.ok()) throw CharsetError("CP932 and EUC-JP-MS converters are missing");
  }

  void run(std::string_view s) {
    enum class G0 { ascii, roman, kana, jis0208, jis0212 } g0 = G0::ascii;
    bool shifted = false;  // SO/SI katakana of CP50221
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto starts = [&](std::string_view esc) { return s.substr(i + 1, esc.size()) == esc; };
    while (i < s.size()) {
      unsigned char c = at(i);
      if (c == 0x1B) {
        struct Esc {
          std::string_view seq;
          G0 set;
          bool announcer;
        };
        static constexpr Esc escapes[] = {
            {"(B", G0::ascii, false},   {"(J", G0::roman, false},   {"(H", G0::roman, false},
            {"(I", G0::kana, false},    {"$@", G0::jis0208, false}, {"$B", G0::jis0208, false},
            {"$(B", G0::jis0208, false}, {"$(O", G0::jis0208, false}, {"$(Q", G0::jis0208, false},
            {"$(D", G0::jis0212, false}, {"&@", G0::ascii, true},
        };
        bool matched = false;
        for (const Esc& e : escapes) {
          if (starts(e.seq)) {
            if (!e.announcer) g0 = e.set;
            i += 1 + e.seq.size();
            matched = true;
            break;
          }
        }
        if (!matched) bad(c, i++);
        continue;
      }
      if (c == 0x0E || c == 0x0F) {
        shifted = c == 0x0E;
        ++i;
        continue;
      }
      if (c >= 0x80) {
        bad(c, i++);
        continue;
      }
      if (c == '\r' || c == '\n') {
        // A line must end in ASCII; a mailer that forgot to switch back
        // should not garble the next line.
        g0 = G0::ascii;
        shifted = false;
      }
      if (c <= 0x20 || c == 0x7F) {
        direct(static_cast<char32_t>(c));
        ++i;
        continue;
      }
      if (shifted || g0 == G0::kana) {
        if (c <= 0x5F) {
          pend(cp932_.cd, std::string(1, static_cast<char>(c + 0x80)), i);
        } else {
          bad(c, i);
        }
        ++i;
        continue;
      }
      switch (g0) {
        case G0::ascii:
        case G0::kana:
          direct(c);
          ++i;
          break;
        case G0::roman:
          direct(c == 0x5C ? U'\u00A5' : c == 0x7E ? U'\u203E' : static_cast<char32_t>(c));
          ++i;
          break;
        case G0::jis0208:
        case G0::jis0212: {
          if (i + 1 >= s.size() || at(i + 1) < 0x21 || at(i + 1) > 0x7E) {
            bad(c, i++);
            break;
          }
          unsigned char j1 = c, j2 = at(i + 1);
          if (g0 == G0::jis0208) {
            unsigned s1 = ((j1 - 0x21u) >> 1) + 0x81u;
            if (s1 > 0x9F) s1 += 0x40;
            unsigned s2 = (j1 & 1) ? j2 + 0x1Fu + (j2 >= 0x60 ? 1u : 0u) : j2 + 0x7Eu;
            pend(cp932_.cd, std::string{static_cast<char>(s1), static_cast<char>(s2)}, i);
          } else {
            pend(eucjp_.cd,
                 std::string{'\x8F', static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)}, i);
          }
          i += 2;
          break;
        }
      }
    }
    flush();
  }

 private:
  void direct(char32_t cp) {
    flush();
    std::string u;
    append_utf8(u, cp);
    sink_.put(u);
  }
  void bad(unsigned char c, std::size_t pos) {
    flush();
    sink_.bad(c, pos);
  }
  void pend(iconv_t cd, const std::string& bytes, std::size_t pos) {
    if (pending_cd_ != cd) {
      flush();
      pending_cd_ = cd;
      pending_pos_ = pos;
    }
    pending_.append(bytes);
  }
  void flush() {
    if (!pending_.empty()) decode_iconv(pending_cd_, pending_, sink_, pending_pos_, pending_cd_ == cp932_.cd);
    pending_.clear();
    pending_cd_ = nullptr;
  }

  Sink& sink_;
  IconvHandle cp932_, eucjp_;
  iconv_t pending_cd_ = nullptr;
  std::string pending_;
  std::size_t pending_pos_ = 0;
};

std::string convert(const Converter& c, std::string_view bytes, std::string_view charset, Undecodable mode) {
  Sink sink(mode, charset);
  switch (c.kind) {
    case Kind::utf8:
      decode_utf8(bytes, sink);
      break;
    case Kind::ascii:
      decode_ascii(bytes, sink);
      break;
    case Kind::iso2022jp:
      Iso2022Jp(sink).run(bytes);
      break;
    case Kind::iconv: {
      IconvHandle h(c.iconv_name);
      if (!h.ok()) throw CharsetError("no converter for " + c.iconv_name);
      decode_iconv(h.cd, bytes, sink, 0);
      break;
    }
  }
  return sink.take();
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_known_charset(std::string_view charset) { return resolve(charset).has_value(); }

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset, Undecodable mode) {
  auto c = resolve(charset);
  if (!c) return std::nullopt;
  return convert(*c, bytes, charset, mode);
}

std::string to_utf8_or(std::string_view bytes, std::string_view charset, std::string_view fallback,
                       Undecodable mode) {
  if (auto r = to_utf8(bytes, charset, mode)) return std::move(*r);
  if (auto r = to_utf8(bytes, fallback, mode)) return std::move(*r);
  throw CharsetError("unknown fallback charset " + std::string(fallback));
}

}  // namespace mail
