#pragma once
// Header field values: RFC 2047 encoded words, parameters with RFC 2231
// continuations, and address lists. Values come in raw (undecoded) and
// unfolded or not; results are UTF-8.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// Line breaks of a folded value removed; the white space after them stays.
std::string unfold(std::string_view raw);

// ---- Encoded words ----

// An encoded word that cannot be decoded (broken Base64).
class MalformedWord : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One piece of a value split at its encoded words: the decoded bytes of a run
// of adjacent words of one charset (white space between them dropped), or a
// run of plain text (no charset).
struct WordPiece {
  std::string bytes;
  std::optional<std::string> charset;  // lower case, any RFC 2231 language removed
};

bool has_encoded_words(std::string_view value);
// Throws MalformedWord.
std::vector<WordPiece> split_encoded_words(std::string_view value);

// A raw header value decoded as mail clients show it: encoded words read in
// their charset (bad bytes as U+FFFD, an unknown charset as US-ASCII), plain
// text as UTF-8 where it is valid UTF-8 and U+FFFD for every other non-ASCII
// byte. A value with a malformed encoded word is taken undecoded.
std::string decode_header_words(std::string_view raw);

// A text decoded once more, strictly: a text without encoded words comes back
// unchanged; otherwise every word must read cleanly in a charset we know.
// Throws MalformedWord or CharsetError.
std::string decode_words_strict(std::string_view text);

// For names: encoded words read with U+FFFD for bad bytes, an unknown charset
// as UTF-8; plain text unchanged. Throws MalformedWord.
std::string decode_words_lenient(std::string_view text);

// ---- Parameters (Content-Type, Content-Disposition) ----

struct Param {
  std::string name;   // lower case, as written ("filename*0*" stays so)
  // Quotes and backslash escapes removed, nothing else changed; but a quoted value
  // written as raw bytes of a Japanese charset (CP932, ISO-2022-JP, EUC-JP), whose bytes
  // may look like a backslash or a quote, is read whole in that charset, to UTF-8.
  std::string value;
};

struct ParameterisedValue {
  std::string token;  // the value before the first ';', trimmed, lower case
  std::vector<Param> params;

  // The first parameter of exactly this name (lower case).
  const Param* find(std::string_view name) const;
  // The parameter read the RFC 2231 way: "name*" or the sections "name*0",
  // "name*1*"… joined and percent-decoded in their charset, else the plain
  // "name". Plain values that are not UTF-8 are tried as ISO-2022-JP (when they hold
  // escape sequences), CP932 and EUC-JP, as Japanese mailers write raw names.
  std::optional<std::string> decoded(std::string_view name) const;
  // Any form of the parameter present, an empty one included.
  bool has(std::string_view name) const;
};

ParameterisedValue parse_parameterised(std::string_view raw);

// ---- Addresses ----

struct Address {
  std::string name;     // display name or comment, decoded; may be empty
  std::string address;  // addr-spec as written, e.g. "a@example.com"; may lack a domain
  std::string group;    // the group it stands in, decoded; empty outside groups
};

// The mailboxes of an address list (From, To, Cc…): "Name <a@b>", "a@b (Name)",
// groups such as "undisclosed-recipients:;" (which give no entry), several
// addresses separated by commas. Never throws.
std::vector<Address> parse_addresses(std::string_view raw);
// The address of the first mailbox, or empty.
std::string first_address(std::string_view raw);

}  // namespace mail
