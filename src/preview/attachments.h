#pragma once
// Writing the attachments of a saved message into a folder of its own, under the
// names the mail gives them, and remembering the name to show (and send) for each file.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/mime.h"

namespace preview {

// Written attachment file (path exactly as returned) to its display name.
using NameMap = std::unordered_map<std::string, std::string>;

// A name with its encoded words decoded; an unknown charset reads as UTF-8 with U+FFFD.
// Throws mail::MalformedWord for an encoded word that cannot be decoded.
std::string _decode_mime(std::string_view s);

// A name fit for a file or folder: trimmed, control and format characters removed,
// each of \/:*?"<>| replaced by "_"; "attachment" when nothing usable is left.
std::string _safe_name(std::string_view base);

// ".pdf", ".zip", ".png" or ".jpg" when the first bytes show that kind; else "".
std::string _guess_ext_from_sig(std::string_view bytes);

// The usual extension of a content type (".pdf" for application/pdf), "" when none is
// known. A table of our own first, /etc/mime.types for the rest.
std::string guess_extension(std::string_view content_type);

// The display file name of one part, decoded from RFC 2231 and RFC 2047 forms; "" when
// it has none. Never throws.
std::string _get_disp_filename(const mail::Part& part);

// The longest name of a file (bytes); longer names are cut to fit.
inline constexpr std::size_t kMaxNameBytes = 255;

// Writes every attachment of `message` into `out_dir` (which must exist), each file
// new (0600, never over an existing one, "_<n>" before the extension on a collision),
// and enters its display name in `names`. Returns the written paths in walk order.
// A part that cannot be written is skipped with a "[WARN] " console line; the others
// are still written. Parts nested beyond the depth limits are not read: one "[WARN] "
// line names `eml_path` and the limit.
std::vector<std::string> extract_attachments(const mail::Message& message, const std::string& out_dir,
                                             NameMap& names, const std::string& eml_path);

// The folder the attachments of `eml_path` go to: `tmp_root` joined with the message
// file's own name made safe.
std::string message_folder(const std::string& tmp_root, const std::string& eml_path);

// Creates `tmp_root` and the message's folder (0700), then extract_attachments. An
// empty or missing `eml_path` gives no paths and creates nothing. Throws when the
// folders cannot be made or the file cannot be read.
std::vector<std::string> extract_attachments_from_eml(const std::string& eml_path, const std::string& tmp_root,
                                                      NameMap& names);
// The same for a message already read and parsed (one reading per opening).
std::vector<std::string> extract_attachments_from_eml(const std::string& eml_path, const mail::Message& message,
                                                      const std::string& tmp_root, NameMap& names);

}  // namespace preview
