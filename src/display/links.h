#pragma once
// Web addresses in a mail text: where the links are, the URL each one opens, and the
// Tk text indices of byte offsets. No window here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace display {

struct Link {
  std::size_t begin = 0, end = 0;  // byte offsets of the tagged text
  std::string url;                 // what a click opens
};

// The body windows' rule: "http://" or "https://" and every character up to the next
// white space; the whole run is the link and its URL.
std::vector<Link> body_links(std::string_view text);

// The preview's rule: "http://", "https://" or "www." and then one or more of the
// characters a URL is written with (ASCII letters, digits and :/#?@%&=+._~-), trailing
// punctuation dropped from the link; a "www." link opens with "http://" in front.
std::vector<Link> preview_links(std::string_view text);

// What may reach the desktop opener: a URL beginning with "http://" or "https://",
// or "www." (given "http://"), valid UTF-8 holding no control character (C0, DEL, C1)
// and no bidirectional mark or embedding (U+061C, U+200E/F, U+202A to U+202E, U+2066
// to U+2069); nullopt for anything else.
std::optional<std::string> openable_url(std::string_view url);

// Tk text indices ("line.column") of byte offsets into a text that starts at "1.0".
// Tk counts lines at LF only and columns in UTF-16 units (a character above U+FFFF is
// two). Offsets are asked for in ascending order; each call continues from the last.
class TextIndexer {
 public:
  explicit TextIndexer(std::string_view text) : s_(text) {}
  std::string index(std::size_t byte_offset);

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  long line_ = 1, col_ = 0;
};

}  // namespace display
