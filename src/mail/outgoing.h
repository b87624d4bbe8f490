#pragma once
// Messages we send: the header fields written and folded here (RFC 2047 words
// of at most 75 characters, lines of at most 78), the MIME body by GMime
// (base64 parts, RFC 2231 file names), CR LF line ends throughout.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/address.h"

namespace mail {

struct OutgoingAttachment {
  std::string filename;      // UTF-8, as the recipient sees it
  std::string content_type;  // "type/subtype"
  std::string bytes;
};

struct OutgoingMessage {
  Mailbox from;
  std::vector<Mailbox> to;
  std::string subject;     // UTF-8, one line
  std::string date;        // an RFC 5322 date-time
  std::string message_id;  // "<...@...>"
  std::string text;        // UTF-8; any line breaks
  std::vector<OutgoingAttachment> attachments;
};

// The whole message. Needs mime_init() first.
std::string compose_message(const OutgoingMessage& message);

// One header field, "Name: value" folded with CR LF: ASCII text folded at its
// blanks; any other text, and ASCII with a run too long for a line, as UTF-8 encoded
// words.
std::string header_field(std::string_view name, std::string_view utf8_value);
// The field of an address list, display names folded the same way (a name of several
// encoded words stands in one quoted string).
std::string address_field(std::string_view name, const std::vector<Mailbox>& mailboxes);

// Base64 of the bytes on one line (RFC 4648, with padding).
std::string base64_line(std::string_view bytes);

// "Fri, 26 Dec 2025 20:25:03 +0900": the instant on the local clock, with its offset.
std::string rfc5322_date(std::time_t t);
// "<time.random@domain>", unique.
std::string new_message_id(std::string_view domain);

// The type a file name suggests ("application/pdf"); application/octet-stream
// when it suggests none. A compression suffix (".gz") is not a type: the name
// before it decides.
std::string guess_content_type(std::string_view filename);

// A message as bytes whose header block can be read and changed in place, so
// that the copy filed after sending is the very message that went out.
class MessageBytes {
 public:
  MessageBytes() = default;
  explicit MessageBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }

  // The first field of that name (any case), unfolded; nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  // Removes every field of that name.
  void remove_header(std::string_view name);
  // Appends a field at the end of the header block. `value` must be ASCII
  // without line breaks (std::invalid_argument otherwise).
  void add_header(std::string_view name, std::string_view value);

 private:
  std::size_t header_end() const;  // offset of the blank line ending the header block
  std::string bytes_;
};

}  // namespace mail
