#pragma once
// Charset conversion to UTF-8 for everything read from mail.
// Japanese charsets are read the way Windows mail writes them: Shift_JIS as
// CP932, EUC-JP as EUC-JP-MS, ISO-2022-JP with the CP932 extensions.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mail {

// What becomes of bytes that the charset cannot read.
enum class Undecodable {
  strict,   // to_utf8 throws CharsetError
  replace,  // each such byte becomes U+FFFD
  drop,     // each such byte is left out
};

class CharsetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when to_utf8 can read this charset name (case and aliases aside).
bool is_known_charset(std::string_view charset);

// The bytes read in `charset`; nullopt when the charset is unknown to us.
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset,
                                   Undecodable mode = Undecodable::replace);

// As to_utf8, but an unknown charset reads the bytes in `fallback` instead
// (which must be known, e.g. "us-ascii" or "utf-8").
std::string to_utf8_or(std::string_view bytes, std::string_view charset, std::string_view fallback,
                       Undecodable mode);

// Loads the Japanese charset converters for the life of the process, so that
// conversions opened and closed per header do not load them again each time.
void keep_converters_loaded();

// One code point (below U+110000, no surrogate) appended as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace mail
