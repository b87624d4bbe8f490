#include "mail/secrets.h"

#include <algorithm>

#include "mail/outgoing.h"

namespace mail {

namespace {

constexpr std::size_t kStandsAnywhere = 8;

bool word_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

std::vector<std::string> password_forms(std::string_view user, std::string_view password) {
  std::vector<std::string> forms;
  if (password.empty()) return forms;
  std::string escaped;
  for (char c : password) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string plain_sasl;
  plain_sasl += '\0';
  plain_sasl += user;
  plain_sasl += '\0';
  plain_sasl += password;
  const std::string sent[] = {std::string(password), "\"" + escaped + "\"", escaped, base64_line(password),
                              base64_line(plain_sasl)};
  for (const std::string& form : sent) {
    for (const std::string& f : {form, printable(form)}) {
      // A password of blanks alone stays out: blanking every space would ruin the text and
      // hide nothing.
      if (f.find_first_not_of(' ') == std::string::npos) continue;
      if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
    }
  }
  std::stable_sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

std::string without_password(std::string_view text, const std::vector<std::string>& forms) {
  if (forms.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool hidden = false;
    for (const std::string& f : forms) {
      if (text.substr(i, f.size()) != f) continue;
      if (f.size() < kStandsAnywhere) {
        const std::size_t end = i + f.size();
        const bool joined_before = i > 0 && word_byte(text[i - 1]) && word_byte(f.front());
        const bool joined_after = end < text.size() && word_byte(text[end]) && word_byte(f.back());
        if (joined_before || joined_after) continue;
      }
      out += "***";
      i += f.size();
      hidden = true;
      break;
    }
    if (!hidden) out += text[i++];
  }
  return out;
}

std::string without_password(std::string_view text, std::string_view user, std::string_view password) {
  return without_password(text, password_forms(user, password));
}

}  // namespace mail
