#pragma once
// Process-wide state, set up once at start-up and kept for the life of the process.
#include <optional>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/classification.h"

namespace app {

extern accounts::AccountList ACCOUNTS;
extern accounts::SendAccounts SEND_ACCOUNTS;
extern std::vector<std::string> registered_domains;
extern std::string KEY;
// Where the set-up kept a damaged key file that it replaced with a new key (the user is
// told once, before the main window starts); empty when the key file was sound.
extern std::optional<std::string> replaced_key_kept_as;

std::vector<std::string> compute_registered_domains(const accounts::AccountList& accounts);
// Every key lower-cased (not trimmed); of keys that meet, the one stored later wins.
accounts::SendAccounts lower_send_account_keys(const accounts::SendAccounts& stored);

// The whole start-up set-up, in its fixed order: data folder, eml保存, key, stores,
// registered domains, keyword tables, classification-file headers, attached. (The row
// lists belong to the main window's list model and start empty with it.)
// Throws std::runtime_error (Japanese text) when a folder or file cannot be made.
void setup();
// The same on the paths as they stand (init_paths() already run, perhaps adjusted).
void setup_on_formed_paths();

}  // namespace app
