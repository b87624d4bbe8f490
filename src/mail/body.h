#pragma once
// The body text that retrieval stores for a mail.
#include <string>

#include "mail/mime.h"

namespace mail {

// Of a multipart message, the texts of all its text/plain and text/html parts
// in depth-first order (parts whose Content-Disposition mentions "attachment"
// left out, HTML reduced to its text pieces); of a single-part message, its
// payload whatever its type. Payloads are read in their charset (UTF-8 when
// none or unknown) with undecodable bytes dropped; the texts are joined by a
// blank line and trimmed.
std::string intake_body_text(const Message& message);

}  // namespace mail
