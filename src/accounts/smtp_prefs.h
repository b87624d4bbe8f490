#pragma once
// The SMTP server and mode remembered per sender address (app::SEND_ACCOUNTS).
#include <optional>
#include <string>

#include "accounts/records.h"

namespace accounts {

// The remembered choice of a sender, as a fresh copy; nothing when the address is
// empty (or no value) or has no entry. The mode is "STARTTLS" when none is stored.
std::optional<SmtpPreference> get_smtp_pref(const std::optional<std::string>& email);

// Remembers the choice under the trimmed, lower-cased address; an empty mode becomes
// "STARTTLS". An empty address changes nothing. With autosave the whole map is written
// through save_send_accounts_encrypted, whose failure reaches the caller (the map keeps
// the new entry).
void set_smtp_pref(const std::optional<std::string>& email, const std::optional<std::string>& smtp_server,
                   const std::optional<std::string>& smtp_mode = std::string("STARTTLS"), bool autosave = true);

// The remembered choice, else a guess from the account's IMAP host ("imap.x" -> "smtp.x").
// Records carry no SMTP fields of their own, so that stage of the decision never applies.
SmtpPreference get_effective_smtp_for(const std::optional<std::string>& email,
                                      bool fallback_from_account = true);

}  // namespace accounts
