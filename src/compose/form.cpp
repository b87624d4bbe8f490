#include "compose/form.h"

#include "accounts/smtp_prefs.h"
#include "text/text.h"

namespace compose {

namespace {

int floor_div(int a, int b) {
  int q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

accounts::AccountList sender_accounts(const accounts::AccountList& allowed, const accounts::AccountList& global,
                                      const std::function<accounts::AccountList()>& load) {
  accounts::AccountList list = !allowed.empty() ? allowed : global;
  try {
    if (load) {
      accounts::AccountList stored = load();
      if (!stored.empty()) list = std::move(stored);
    }
  } catch (const std::exception&) {
    // Unreadable stores: the accounts the window already knows.
  }
  return list;
}

std::vector<std::string> from_choices(const accounts::AccountList& accounts) {
  std::vector<std::string> out, seen;
  for (const accounts::AccountRecord& a : accounts) {
    std::string addr = text::trim(a.email);
    if (addr.empty()) continue;
    std::string low = text::lower(addr);
    bool dup = false;
    for (const std::string& s : seen) dup = dup || s == low;
    if (dup) continue;
    seen.push_back(low);
    out.push_back(addr);
  }
  return out;
}

std::string pick_default_from(const std::vector<std::string>& choices, const std::string& source_sender) {
  const std::string want = text::lower(text::trim(source_sender));
  for (const std::string& c : choices)
    if (text::lower(c) == want) return c;
  return choices.empty() ? std::string() : choices.front();
}

std::string initial_to(bool forward, const std::string& source_from, const std::string& source_to) {
  if (forward) return {};
  return !source_from.empty() ? source_from : source_to;
}

std::string initial_subject(bool forward, const std::string& subject) {
  return (forward ? "Fw: " : "Re: ") + subject;
}

std::pair<std::string, std::string> load_pref_for(const std::string& address) {
  std::optional<accounts::SmtpPreference> p = accounts::get_smtp_pref(address);
  std::string host = p ? p->smtp_server : std::string();
  std::string mode = p && !p->smtp_mode.empty() ? p->smtp_mode : std::string("自動");
  return {host, mode};
}

std::string quotation(const std::string& source_from, const std::string& source_to,
                      const std::string& source_subject, const std::string& text) {
  std::string q;
  q.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      q += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      q += text[i];
    }
  }
  std::string quoted;
  if (!q.empty()) {
    quoted = "> ";
    for (char c : q) {
      if (c == '\n')
        quoted += "\r\n> ";
      else
        quoted += c;
    }
  }
  const std::string header =
      "From: " + source_from + "\r\nTo: " + source_to + "\r\nSubject: " + source_subject + "\r\n";
  return "\r\n\r\n----- original -----\r\n" + header + "\r\n" + quoted;
}

std::pair<int, int> centred_position(int left, int top, int width, int height, int w, int h) {
  int x = left + floor_div(width - w, 2);
  int y = top + floor_div(height - h, 2);
  return {x < 0 ? 0 : x, y < 0 ? 0 : y};
}

}  // namespace compose
