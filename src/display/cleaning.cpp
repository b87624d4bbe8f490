#include "display/cleaning.h"

#include "display/scan.h"
#include "mail/html.h"
#include "text/text.h"

namespace display {
namespace {

bool url_continuation(char32_t c) { return c != ':' && scan::url_char(c); }

std::size_t www_at(std::string_view s, std::size_t i) { return s.substr(i).starts_with("www.") ? 4 : 0; }

// One left-to-right pass joining an address to the run after a line break: at each place
// where `prefix` starts an address, the address is the longest run of `in_address` after
// it (at least one character); what follows must be one LF (`lone_lf`) or a run of white
// space holding an LF, then at least one `continuation` character. The break between
// the two runs is dropped. Every later start inside the same address would end at the
// same place and fail the same way, so a failed address is skipped whole: the pass stays
// linear on hostile text.
template <class Prefix, class InAddress, class Continuation>
std::string rejoin(std::string_view s, char first, Prefix prefix, InAddress in_address,
                   Continuation continuation, bool lone_lf) {
  std::string out;
  std::size_t copied = 0, i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::size_t p = s.find(first, i);
    if (p == std::string_view::npos) break;
    const std::size_t plen = prefix(s, p);
    if (plen == 0) {
      i = p + 1;
      continue;
    }
    const std::size_t e1 = scan::run_end(s, p + plen, in_address);
    if (e1 == p + plen) {
      i = p + 1;
      continue;
    }
    std::size_t q = e1;
    bool broken = false;
    if (lone_lf) {
      if (q < n && s[q] == '\n') {
        ++q;
        broken = true;
      }
    } else {
      while (q < n) {
        const scan::CodePoint cp = scan::at(s, q);
        if (!scan::is_space(cp.c)) break;
        broken = broken || cp.c == '\n';
        q += cp.len;
      }
    }
    if (broken) {
      const std::size_t e2 = scan::run_end(s, q, continuation);
      if (e2 > q) {
        out.append(s.substr(copied, e1 - copied));
        out.append(s.substr(q, e2 - q));
        copied = i = e2;
        continue;
      }
    }
    i = e1;
  }
  if (copied == 0) return std::string(s);
  out.append(s.substr(copied));
  return out;
}

// Line boundaries of Unicode text: the length of the one at i, 0 when none.
std::size_t line_break_at(std::string_view s, std::size_t i) {
  switch (static_cast<unsigned char>(s[i])) {
    case '\r':
      return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
      return 1;
    case 0xC2:  // U+0085
      return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
      return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::string strip_html_tags(std::string_view html_text) {
  const std::string plain = mail::html_text_with_breaks(html_text);
  return rejoin(plain, 'h', scan::web_scheme_at, scan::not_space, scan::not_space, true);
}

std::string strip_subject_from_body(std::string_view subject, std::string_view body) {
  const std::string key = text::trim(subject);
  std::string out;
  out.reserve(body.size());
  bool first = true;
  auto keep = [&](std::string_view line) {
    // Every line contains the empty text: a blank subject would wipe the whole body.
    if (!key.empty() && text::trim(line).find(key) != std::string::npos) return;
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  };
  std::size_t start = 0, i = 0;
  while (i < body.size()) {
    const std::size_t len = line_break_at(body, i);
    if (len == 0) {
      ++i;
      continue;
    }
    keep(body.substr(start, i - start));
    i += len;
    start = i;
  }
  if (start < body.size()) keep(body.substr(start));
  return out;
}

std::string unwrap_urls(std::string_view s) {
  if (s.empty()) return {};
  std::string lf;
  lf.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    lf.push_back(s[i]);
  }
  const std::string once = rejoin(lf, 'h', scan::web_scheme_at, scan::url_char, url_continuation, false);
  return rejoin(once, 'w', www_at, scan::url_char, url_continuation, false);
}

std::string clean_body(std::string_view body, std::string_view subject) {
  std::string text(body);
  try {
    text = strip_html_tags(text);
  } catch (const std::exception&) {
    return text;
  }
  try {
    text = strip_subject_from_body(subject, text);
  } catch (const std::exception&) {
    // The text stays as cleaned so far.
  }
  return text;
}

}  // namespace display
