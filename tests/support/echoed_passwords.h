#pragma once
// Passwords that need each form a client sends (quoted and escaped, a literal,
// a bare atom), for servers that echo the login arguments in their refusal.
#include <string>
#include <vector>

namespace testsupport {

inline const std::string kEchoUser = "user@example.com";

struct EchoedPassword {
  const char* what;
  std::string password;
  // The arguments of LOGIN as the refusal shows them once the password is out.
  std::string imap_arguments;
};

inline const std::vector<EchoedPassword> kEchoedPasswords = {
    {"a double quote and a backslash", "Se\"cr\\et", "\"user@example.com\" ***"},
    {"spaces", "a b c", "\"user@example.com\" ***"},
    {"non-ASCII, sent as a literal", "パス ワード", "\"user@example.com\" {16} ***"},
    {"one character", "x", "\"user@example.com\" ***"},
};

}  // namespace testsupport
