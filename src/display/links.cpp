#include "display/links.h"

#include "display/scan.h"

namespace display {
namespace {

// Trailing punctuation, Japanese and symbols included; a match holds ASCII only, so an
// ASCII byte's presence in this UTF-8 text is an exact test.
constexpr std::string_view kTrail =
    ".,;:!?)]}>」』＞）】、，。｡\"'\u3000…〜—−━─＝=・※★■□◆◇▲△▼▽▶▷◀◁→←↑↓";

// Controls, and the marks that turn the direction of text around: in an address they
// hide or disguise where it leads (a link that reads as ".pdf" but ends in ".exe").
bool hidden_or_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::vector<Link> body_links(std::string_view text) {
  std::vector<Link> out;
  std::size_t i = 0;
  while ((i = text.find('h', i)) != std::string_view::npos) {
    const std::size_t scheme = scan::web_scheme_at(text, i);
    const std::size_t end = scheme ? scan::run_end(text, i + scheme, scan::not_space) : 0;
    if (!scheme || end == i + scheme) {
      ++i;
      continue;
    }
    out.push_back({i, end, std::string(text.substr(i, end - i))});
    i = end;
  }
  return out;
}

std::vector<Link> preview_links(std::string_view text) {
  std::vector<Link> out;
  std::size_t i = 0;
  while ((i = text.find_first_of("hw", i)) != std::string_view::npos) {
    std::size_t start = scan::web_scheme_at(text, i);
    if (!start && text.substr(i).starts_with("www.")) start = 4;
    const std::size_t end = start ? scan::run_end(text, i + start, scan::url_char) : 0;
    if (!start || end == i + start) {
      ++i;
      continue;
    }
    std::size_t kept = end;
    while (kept > i && kTrail.find(text[kept - 1]) != std::string_view::npos) --kept;
    std::string url(text.substr(i, kept - i));
    if (url.starts_with("www.")) url = "http://" + url;
    out.push_back({i, kept, std::move(url)});
    i = end;
  }
  return out;
}

std::optional<std::string> openable_url(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    const scan::CodePoint cp = scan::at(url, i);
    // A byte that is no UTF-8 (it reads as itself, one byte long) is refused as well.
    if (hidden_or_control(cp.c) || (cp.c >= 0x80 && cp.len == 1)) return std::nullopt;
    i += cp.len;
  }
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  if (url.starts_with("www.")) return "http://" + std::string(url);
  return std::nullopt;
}

std::string TextIndexer::index(std::size_t byte_offset) {
  if (byte_offset > s_.size()) byte_offset = s_.size();
  while (pos_ < byte_offset) {
    const auto b = static_cast<unsigned char>(s_[pos_]);
    if (b == '\n') {
      ++line_;
      col_ = 0;
      ++pos_;
    } else if (b < 0x80) {
      ++col_;
      ++pos_;
    } else {
      const scan::CodePoint cp = scan::at(s_, pos_);
      col_ += cp.c >= 0x10000 ? 2 : 1;
      pos_ += cp.len;
    }
  }
  return std::to_string(line_) + "." + std::to_string(col_);
}

}  // namespace display
