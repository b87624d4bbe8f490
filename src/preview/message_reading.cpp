#include "preview/message_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "display/cleaning.h"
#include "mail/header.h"
#include "platform/console.h"
#include "platform/path.h"
#include "preview/names.h"
#include "text/text.h"

namespace preview {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[at + k]) != word[k]) return false;
  return true;
}

std::size_t find_ci(std::string_view s, std::size_t from, std::string_view word) {
  auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), word.begin(), word.end(),
                        [](char a, char b) { return lower(a) == b; });
  return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

// `s` without the spans that begin at a "<" and that `span_end` closes: it gives the
// index just after the span, or npos to keep that "<" as text.
template <class SpanEnd>
std::string without_spans(std::string_view s, SpanEnd span_end) {
  std::string out;
  out.reserve(s.size());
  std::size_t kept = 0;
  for (std::size_t lt = s.find('<'); lt != std::string_view::npos; lt = s.find('<', lt + 1)) {
    const std::size_t end = span_end(lt);
    if (end == std::string_view::npos) continue;
    out.append(s.substr(kept, lt - kept));
    kept = end;
    lt = end - 1;
  }
  out.append(s.substr(kept));
  return out;
}

std::string remove_script_and_style(std::string_view s) {
  static constexpr std::string_view names[] = {"script", "style"};
  // Once an element has no end tag after some start, no later start has one either.
  bool unclosed[2] = {false, false};
  return without_spans(s, [&](std::size_t lt) {
    for (int k = 0; k < 2; ++k) {
      if (unclosed[k] || !starts_with_ci(s, lt + 1, names[k])) continue;
      const std::string end_tag = "</" + std::string(names[k]) + ">";
      const std::size_t end = find_ci(s, lt + 1 + names[k].size(), end_tag);
      if (end != std::string_view::npos) return end + end_tag.size();
      unclosed[k] = true;
    }
    return std::string_view::npos;
  });
}

std::string remove_tags(std::string_view s) {
  std::size_t gt = 0;  // the first ">" at or after the last search, npos when none is left
  return without_spans(s, [&](std::size_t lt) {
    if (gt != std::string_view::npos && gt <= lt) gt = s.find('>', lt + 1);
    // "<>" is no tag; a "<" with no ">" after it stays.
    return gt == std::string_view::npos || gt == lt + 1 ? std::string_view::npos : gt + 1;
  });
}

void collect_candidates(const mail::Part& p, const mail::Part*& plain, const mail::Part*& html) {
  if (plain) return;
  if (p.disposition() == "attachment") return;
  if (p.content_type == "text/plain") {
    plain = &p;
  } else if (p.content_type == "text/html") {
    if (!html) html = &p;
  } else if (p.kind == mail::Part::Kind::multipart && !p.children.empty()) {
    if (p.content_type == "multipart/related") {
      const mail::Part* root = &p.children.front();
      if (auto start = p.content_type_params().decoded("start"); start && !start->empty()) {
        for (const mail::Part& c : p.children) {
          if (c.header("Content-ID") == *start) {
            root = &c;
            break;
          }
        }
      }
      collect_candidates(*root, plain, html);
    } else {
      for (const mail::Part& c : p.children) collect_candidates(c, plain, html);
    }
  }
  // Anything else, attached messages included, is passed over.
}

// Text content as the display reads it: US-ASCII by default, bad bytes as U+FFFD.
std::string content(const mail::Part& p) { return part_text(p, "us-ascii", mail::Undecodable::replace); }

std::string shown_text(const mail::Part& p) {
  std::string t = content(p);
  return p.content_type == "text/html" ? reduce_html(t) : t;
}

mail::Message parse_file(const std::string& path) { return mail::Message::parse(read_message_file(path)); }

std::string header_text(const mail::Message& m, std::string_view name) {
  auto v = m.header(name);
  return v ? mail::decode_header_words(*v) : std::string();
}

bool inline_or_none(const mail::Part& p) {
  auto d = p.disposition();
  return !d || *d == "inline";
}

template <class F, class... A>
std::string cleaned_or_same(const F& f, const std::string& fallback, const A&... args) {
  if (!f) return fallback;
  try {
    return f(args...);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

std::string read_message_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw std::runtime_error("ファイルを読めません: " + path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("ファイルを読めません: " + path + ": " + std::strerror(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw std::runtime_error("ファイルを読めません: " + path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string part_text(const mail::Part& part, std::string_view default_charset, mail::Undecodable mode) {
  if (!part.payload) return {};
  std::string charset = part.charset();
  if (charset.empty()) charset = std::string(default_charset);
  try {
    if (auto s = mail::to_utf8(*part.payload, charset, mode)) return std::move(*s);
  } catch (const mail::CharsetError&) {
    // An unknown charset: told and read as UTF-8 below.
  }
  platform::console_line("[WARN] 文字コード「" + text::decode_utf8_lenient(charset) +
                         "」を読めないため UTF-8 として表示します");
  return *mail::to_utf8(*part.payload, "utf-8", mail::Undecodable::replace);
}

std::string reduce_html(std::string_view html) { return remove_tags(remove_script_and_style(html)); }

const mail::Part* find_body_part(const mail::Part& root) {
  const mail::Part* plain = nullptr;
  const mail::Part* html = nullptr;
  collect_candidates(root, plain, html);
  return plain ? plain : html;
}

std::string display_body(const mail::Message& message) {
  if (const mail::Part* p = find_body_part(message.root())) return shown_text(*p);
  const mail::Part& root = message.root();
  if (root.content_type == "text/plain" || root.content_type == "text/html") return shown_text(root);
  return {};
}

std::string read_display_body(const std::string& eml_path) {
  try {
    std::string path = text::trim(eml_path);
    if (path.empty() || !exists(path)) return {};
    return display_body(parse_file(path));
  } catch (...) {
    return {};
  }
}

std::string lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out.push_back('\n');
    }
  }
  return out;
}

std::string extract_body_from_eml(const std::string& path) {
  try {
    mail::Message m = parse_file(path);
    auto raw_text = [](const mail::Part& p) { return part_text(p, "utf-8", mail::Undecodable::drop); };
    if (!m.root().is_container()) return raw_text(m.root());
    for (const mail::Part* p : m.walk())
      if (p->content_type == "text/plain" && p->payload) return raw_text(*p);
    return {};
  } catch (const std::exception& e) {
    platform::console_line(std::string("EML読み取り失敗: ") + e.what());
    return {};
  }
}

BodyCleaners display_cleaners() {
  return {[](const std::string& h) { return display::strip_html_tags(h); },
          [](const std::string& s, const std::string& b) { return display::strip_subject_from_body(s, b); }};
}

FromTo _extract_from_to_from_eml(const std::string& eml_path, const BodyCleaners& clean) {
  if (eml_path.empty() || !exists(eml_path)) return {};
  try {
    mail::Message m = parse_file(eml_path);
    FromTo out;
    out.from_addr = header_text(m, "From");
    out.to_addr = header_text(m, "To");
    out.subj = header_text(m, "Subject");
    const mail::Part& root = m.root();
    if (root.is_container()) {
      std::string html_fallback;
      for (const mail::Part* p : m.walk()) {
        if (!inline_or_none(*p)) continue;
        if (p->content_type == "text/plain") {
          out.body = content(*p);
          break;
        }
        if (p->content_type == "text/html" && html_fallback.empty()) html_fallback = content(*p);
      }
      if (out.body.empty() && !html_fallback.empty())
        out.body = cleaned_or_same(clean.strip_html_tags, html_fallback, html_fallback);
    } else if (root.content_type == "text/plain") {
      out.body = content(root);
    } else if (root.content_type == "text/html") {
      std::string t = content(root);
      out.body = cleaned_or_same(clean.strip_html_tags, t, t);
    }
    out.body = cleaned_or_same(clean.strip_subject_from_body, out.body, out.subj, out.body);
    return out;
  } catch (...) {
    return {};
  }
}

std::vector<std::string> _guess_attachments_from_eml(const std::string& eml_path) {
  std::vector<std::string> out;
  if (eml_path.empty() || !exists(eml_path)) return out;
  const std::string folder = platform::path::dirname(eml_path);
  const std::string prefix = split_extension(platform::path::basename(eml_path), false).first + "_";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || name.substr(prefix.size()).find('.') == std::string_view::npos) continue;
    std::string full = platform::path::join(folder, name);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(full));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace preview
