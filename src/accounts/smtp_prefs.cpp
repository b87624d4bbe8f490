#include "accounts/smtp_prefs.h"

#include "accounts/stores.h"
#include "app/state.h"
#include "text/text.h"

namespace accounts {

namespace {

constexpr const char* kDefaultMode = "STARTTLS";

std::string normalise(const std::optional<std::string>& email) {
  return email ? text::lower(text::trim(*email)) : std::string();
}

std::string mode_or_default(const std::optional<std::string>& mode) {
  std::string m = mode && !mode->empty() ? text::trim(*mode) : std::string(kDefaultMode);
  return m.empty() ? std::string(kDefaultMode) : m;
}

}  // namespace

std::optional<SmtpPreference> get_smtp_pref(const std::optional<std::string>& email) {
  const std::string key = normalise(email);
  if (key.empty()) return std::nullopt;
  const auto it = app::SEND_ACCOUNTS.find(key);
  if (it == app::SEND_ACCOUNTS.end()) return std::nullopt;
  const SmtpPreference& stored = it->second;
  // A stored entry with neither field is the empty map of the store: no choice.
  if (stored.smtp_server.empty() && stored.smtp_mode.empty()) return std::nullopt;
  return SmtpPreference{text::trim(stored.smtp_server), mode_or_default(stored.smtp_mode)};
}

void set_smtp_pref(const std::optional<std::string>& email, const std::optional<std::string>& smtp_server,
                   const std::optional<std::string>& smtp_mode, bool autosave) {
  const std::string key = normalise(email);
  const std::string host = smtp_server ? text::trim(*smtp_server) : std::string();
  const std::string mode = mode_or_default(smtp_mode);
  if (key.empty()) return;
  app::SEND_ACCOUNTS[key] = SmtpPreference{host, mode};
  if (autosave) save_send_accounts_encrypted(app::SEND_ACCOUNTS);
}

SmtpPreference get_effective_smtp_for(const std::optional<std::string>& email, bool fallback_from_account) {
  const std::string key = normalise(email);
  if (std::optional<SmtpPreference> pref = get_smtp_pref(key); pref && !pref->smtp_server.empty()) return *pref;
  if (!fallback_from_account) return SmtpPreference{"", kDefaultMode};

  const AccountRecord* found = nullptr;
  for (const AccountRecord& a : app::ACCOUNTS) {
    if (text::lower(a.email) == key) {
      found = &a;
      break;
    }
  }
  // A record's own SMTP host would come next; records hold none.
  std::string host;
  if (found) {
    const std::string imap_host = text::trim(found->imap_server);
    if (imap_host.rfind("imap.", 0) == 0) {
      const std::string rest = text::trim(imap_host.substr(5));
      if (!rest.empty()) host = "smtp." + rest;
    }
    if (host.empty()) host = imap_host;
  }
  return SmtpPreference{host, kDefaultMode};
}

}  // namespace accounts
