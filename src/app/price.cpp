#include "app/price.h"

#include <cstdlib>
#include <string>

#include "text/text.h"

namespace app {

namespace {

// The word boundaries here are the plain ones, between a word character (of any script)
// and anything else, written as look-arounds so each side's rule reads on its own.
const text::Regex& man_pattern() {
  static const text::Regex re(R"((?<!\w)([0-9]{1,3})\s*万(?:円)?)");
  return re;
}
const text::Regex& k_pattern() {
  static const text::Regex re(R"((?<!\w)([0-9]{3,5})\s*[kK](?!\w))");
  return re;
}
const text::Regex& label_pattern() {
  static const text::Regex re("(?:金額|単価)[：: ]*([0-9]{2,3})");
  return re;
}

bool may_hold_k_amount(std::string_view s) {
  return s.find_first_of("kK") != std::string_view::npos &&
         s.find_first_of("0123456789") != std::string_view::npos;
}

void take_all(const text::Regex& re, std::string_view s, int divisor, std::vector<int>& out) {
  for (const auto& m : re.find_all(s)) {
    if (m.groups.size() < 2 || !m.groups[1]) continue;
    out.push_back(std::atoi(m.groups[1]->c_str()) / divisor);
  }
}

}  // namespace

std::vector<int> extract_price(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (char c : raw)
    if (c != ',') s.push_back(c);
  std::vector<int> out;
  // Most bodies lack one pattern or another; the scans below are far cheaper than the regex.
  if (s.find("万") != std::string::npos) take_all(man_pattern(), s, 1, out);
  if (may_hold_k_amount(s)) take_all(k_pattern(), s, 10, out);
  if (s.find("金額") != std::string::npos || s.find("単価") != std::string::npos)
    take_all(label_pattern(), s, 1, out);
  return out;
}

std::optional<long long> parse_price_input(std::string_view raw_text) {
  std::string s;
  for (std::size_t i = 0; i < raw_text.size(); ++i) {
    if (raw_text[i] == ',') continue;
    if (raw_text.substr(i, 3) == "\u3000") {
      i += 2;
      continue;
    }
    s.push_back(raw_text[i]);
  }
  s = text::trim(s);
  std::string ascii;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Full-width digits U+FF10..U+FF19 are EF BC 90..99.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
        static_cast<unsigned char>(s[i + 1]) == 0xBC && static_cast<unsigned char>(s[i + 2]) >= 0x90 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x99) {
      ascii.push_back(static_cast<char>('0' + (static_cast<unsigned char>(s[i + 2]) - 0x90)));
      i += 2;
      continue;
    }
    ascii.push_back(s[i]);
  }
  std::size_t i = 0;
  if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) ++i;
  if (i == ascii.size()) return std::nullopt;
  for (std::size_t k = i; k < ascii.size(); ++k)
    if (ascii[k] < '0' || ascii[k] > '9') return std::nullopt;
  // A number beyond the range stands at its end (strtoll saturates): every price is far
  // smaller, so each comparison comes out as with the number itself.
  return std::strtoll(ascii.c_str(), nullptr, 10);
}

}  // namespace app
