#pragma once
// The key file and the two encrypted stores (Fernet tokens under secret.key).
#include <string>

#include "accounts/records.h"

namespace accounts {

// The key file's bytes; creates secret.key (44 URL-safe Base64 characters, 0600) when missing.
std::string get_or_create_key();
// Reads secret.key whole; throws when it is missing or unreadable.
std::string load_key();

void save_accounts_encrypted(const AccountList& accounts);
AccountList load_accounts_encrypted();
void save_send_accounts_encrypted(const SendAccounts& send_accounts);
SendAccounts load_send_accounts_encrypted();

// The names start-up uses.
inline AccountList load_accounts() { return load_accounts_encrypted(); }
inline void save_accounts(const AccountList& a) { save_accounts_encrypted(a); }
inline SendAccounts load_send_accounts() { return load_send_accounts_encrypted(); }
inline void save_send_accounts(const SendAccounts& s) { save_send_accounts_encrypted(s); }

// Reads accounts.json as plain JSON (nothing calls it).
AccountList load_accounts_plain();

}  // namespace accounts
