#pragma once
// Parsed messages: GMime takes the structure apart and undoes the transfer
// encodings once; everything is then plain values, free of GMime objects, so a
// parsed Message may move between threads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/header.h"

namespace mail {

// Once, on the main thread, before any parse (GMime and libxml2 set-up).
void mime_init();

// Deeper nesting of parts is hostile; the parts below it are not kept.
inline constexpr int kMaxPartDepth = 64;

struct HeaderField {
  std::string name;   // as written
  std::string value;  // unfolded, undecoded, without surrounding blanks
};

struct Part {
  enum class Kind {
    leaf,       // bytes under a transfer encoding
    multipart,  // sub-parts in `children` (none when its body could not be split)
    message,    // an attached message: its one child is that message
  };
  Kind kind = Kind::leaf;
  // In message order. A message's part holds the message's own fields.
  std::vector<HeaderField> headers;
  // type/subtype in lower case; text/plain without a Content-Type (message/rfc822
  // directly inside multipart/digest) or with a value lacking exactly one slash.
  std::string content_type;
  // The payload with its transfer encoding undone. Leaf parts only, and a
  // multipart whose body could not be split (then its whole body).
  std::optional<std::string> payload;
  std::vector<Part> children;
  // The parts inside were not kept: this multipart or attached message stands deeper
  // than kMaxPartDepth.
  bool cut_off = false;

  // The first field of that name (any case), unfolded and undecoded.
  std::optional<std::string> header(std::string_view name) const;
  // Content-Disposition lower-cased, "" when absent (the form the filters test).
  std::string disposition_lower() const;
  // The lower-case disposition token, nullopt without the field.
  std::optional<std::string> disposition() const;
  ParameterisedValue content_type_params() const;
  ParameterisedValue disposition_params() const;
  // The charset parameter, "" when none.
  std::string charset() const;
  // The file name: "filename" of Content-Disposition, else "name" of
  // Content-Type, RFC 2231 joined and encoded words decoded, trimmed; nullopt
  // when neither parameter is given.
  std::optional<std::string> filename() const;
  // The same name before encoded words are decoded (RFC 2231 joined, not trimmed).
  std::optional<std::string> raw_filename() const;
  // Multipart with sub-parts, or an attached message.
  bool is_container() const;
};

class Message {
 public:
  // Never fails on bad input: what cannot be taken apart stays one part.
  static Message parse(std::string_view raw);

  const Part& root() const { return root_; }
  // A field of the message's own header.
  std::optional<std::string> header(std::string_view name) const { return root_.header(name); }
  // The parts depth-first, the message itself first, attached messages entered.
  std::vector<const Part*> walk() const;

 private:
  Part root_;
};

// Depth-first from `part`, itself first.
std::vector<const Part*> walk_parts(const Part& part);

// The attachment flag of retrieval: some part, the message itself included,
// has a Content-Disposition that begins with "attachment".
bool has_attachment(const Message& message);

}  // namespace mail
