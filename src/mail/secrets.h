#pragma once
// Keeping a password out of every text a server's answer can reach: console
// lines, dialogs, error details. A server may echo what it was sent in any of
// the forms our clients send it.
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// The forms in which our IMAP and SMTP clients send `password`: as it is (an
// IMAP atom or literal), as an IMAP quoted string with and without its quotes,
// base64 for AUTH LOGIN and, with `user`, for AUTH PLAIN; each also with its
// control characters as blanks, the way error texts show them. Longest first;
// none for an empty password.
std::vector<std::string> password_forms(std::string_view user, std::string_view password);

// `text` with every occurrence of a form replaced by "***". A form shorter than
// eight bytes counts only where it stands apart (not run together with letters
// or digits around it), so that a one-letter password leaves the rest of the
// message readable; a longer one counts wherever it stands.
std::string without_password(std::string_view text, const std::vector<std::string>& forms);
std::string without_password(std::string_view text, std::string_view user, std::string_view password);

}  // namespace mail
