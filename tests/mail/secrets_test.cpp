/*
 * Checks that a server's answer can be shown without the password in it. password_forms() lists
 * the spellings in which a client sends the password, and without_password() replaces those found
 * in a text with ***. The table fixes the replaced text exactly, so it catches both a form left
 * standing and harmless text lost; the last test fixes the list of forms and its order.
 */
#include "mail/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name is part of the AUTH PLAIN token, Base64 of NUL, user, NUL, password. Changing it
// invalidates the tokens that begin with AHVz in the table and in the last test.
const std::string kUser = "user@example.com";

// A row holds the password, the text echoed by the server and the text wanted back. Short
// passwords are replaced only where they stand apart: x goes from "user x failed" but stays in
// example.com, and abc stays in abcdef, while the longer Correct-Horse-7 goes even in the middle
// of a word.
struct Case {
  const char* what;
  std::string password;
  std::string text;
  std::string expected;
};

// Each form our clients send, echoed as a server might, for passwords that need
// quoting, escaping, a literal or nothing at all.
const Case kCases[] = {
    {"quoted and escaped", "Se\"cr\\et", "NO refused: \"user\" \"Se\\\"cr\\\\et\"", "NO refused: \"user\" ***"},
    {"escaped, quotes dropped", "Se\"cr\\et", "bad password Se\\\"cr\\\\et.", "bad password ***."},
    {"as typed", "Se\"cr\\et", "pw=Se\"cr\\et;", "pw=***;"},
    {"AUTH PLAIN", "Se\"cr\\et", "535 refused AUTH PLAIN AHVzZXJAZXhhbXBsZS5jb20AU2UiY3JcZXQ=",
     "535 refused AUTH PLAIN ***"},
    {"AUTH LOGIN", "Se\"cr\\et", "535 refused AUTH LOGIN dXNlckBleGFtcGxlLmNvbQ== U2UiY3JcZXQ=",
     "535 refused AUTH LOGIN dXNlckBleGFtcGxlLmNvbQ== ***"},
    {"spaces, quoted", "a b c", "NO LOGIN user \"a b c\" refused", "NO LOGIN user *** refused"},
    {"spaces, as typed", "a b c", "NO LOGIN user a b c refused", "NO LOGIN user *** refused"},
    {"non-ASCII literal", "パス ワード", "NO refused {16} パス ワード", "NO refused {16} ***"},
    {"non-ASCII in Japanese text", "パス ワード", "パスワード「パス ワード」は違います", "パスワード「***」は違います"},
    {"non-ASCII, AUTH PLAIN", "パス ワード", "535 AHVzZXJAZXhhbXBsZS5jb20A44OR44K5IOODr+ODvOODiQ==", "535 ***"},
    {"non-ASCII, AUTH LOGIN", "パス ワード", "535 44OR44K5IOODr+ODvOODiQ==", "535 ***"},
    {"one character, standing apart", "x", "NO LOGIN user x failed", "NO LOGIN user *** failed"},
    {"one character, quoted", "x", "NO \"x\" refused", "NO *** refused"},
    {"one character, inside words", "x", "Authentication failed for example.com", "Authentication failed for example.com"},
    {"one character, AUTH PLAIN", "x", "535 AHVzZXJAZXhhbXBsZS5jb20AeA== refused", "535 *** refused"},
    {"a lone double quote", "\"", "NO \"\\\"\" refused", "NO *** refused"},
    {"a lone backslash", "\\", "NO \"\\\\\" or \\ refused", "NO *** or *** refused"},
    {"a long one run into other text", "Correct-Horse-7", "userCorrect-Horse-7x", "user***x"},
    {"a short one run into other text", "abc", "NO abcdef", "NO abcdef"},
    {"a tab, shown as a blank", "p\tq", "NO p q refused", "NO *** refused"},
    {"every occurrence", "Se\"cr\\et", "Se\"cr\\et and \"Se\\\"cr\\\\et\"", "*** and ***"},
    {"no password", "", "NO refused: \"user\" \"\"", "NO refused: \"user\" \"\""},
};

}  // namespace

TEST(Secrets, EveryFormOfThePasswordLeavesTheText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mail::without_password(c.text, kUser, c.password), c.expected);
  }
}

TEST(Secrets, FormsAreTheOnesTheClientsSend) {
  // The forms expected are 36, 12, 12, 10 and 8 characters long. Were the escaped form replaced
  // before the quoted one, the quotes around it would be left standing beside the ***.
  const std::vector<std::string> forms = mail::password_forms(kUser, "Se\"cr\\et");
  // Longest first, so that a form inside another (the password inside its quoted form) comes last.
  const std::vector<std::string> want = {"AHVzZXJAZXhhbXBsZS5jb20AU2UiY3JcZXQ=", "\"Se\\\"cr\\\\et\"", "U2UiY3JcZXQ=",
                                         "Se\\\"cr\\\\et", "Se\"cr\\et"};
  EXPECT_EQ(forms, want);
  // An empty password must give no forms at all, since an empty form would match at any position;
  // the text then stays as it is.
  EXPECT_TRUE(mail::password_forms(kUser, "").empty());
}
