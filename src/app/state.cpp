#include "app/state.h"

#include <sys/types.h>

#include <cstdio>
#include <stdexcept>
#include <unordered_set>

#include "accounts/stores.h"
#include "app/keywords.h"
#include "app/paths.h"
#include "app/retention.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace app {

accounts::AccountList ACCOUNTS;
accounts::SendAccounts SEND_ACCOUNTS;
std::vector<std::string> registered_domains;
std::string KEY;
std::optional<std::string> replaced_key_kept_as;

std::vector<std::string> compute_registered_domains(const accounts::AccountList& accounts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& a : accounts) {
    const std::size_t at = a.email.find('@');
    if (a.email.empty() || at == std::string::npos) continue;
    const std::size_t next = a.email.find('@', at + 1);
    std::string domain = a.email.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (seen.insert(domain).second) out.push_back(std::move(domain));
  }
  return out;
}

accounts::SendAccounts lower_send_account_keys(const accounts::SendAccounts& stored) {
  accounts::SendAccounts out;
  for (const auto& [key, pref] : stored) out[text::lower(key)] = pref;
  return out;
}

namespace {

void make_folder(const std::string& path, const char* what) {
  try {
    platform::create_dirs(path, 0700);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(what) + "を作成できません: " + path + " (" + e.what() + ")");
  }
}

std::string octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode));
  return buf;
}

// A folder or file that others may read, left so by an earlier version, a copy or a hand.
void tighten(const std::string& path, mode_t mode, const std::string& what) {
  try {
    if (const auto had = platform::restrict_mode(path, mode))
      platform::console_line("[INFO] " + what + "の権限を " + octal(*had) + " から " + octal(mode) + " に変更しました: " + path);
  } catch (const std::exception& e) {
    platform::console_line("[WARN] " + what + "の権限を変更できません: " + e.what());
  }
}

}  // namespace

void setup() {
  init_paths();
  setup_on_formed_paths();
}

void setup_on_formed_paths() {
  make_folder(APPDATA_DIR, "データフォルダ");
  tighten(APPDATA_DIR, 0700, "データフォルダ");
  make_folder(eml_folder, "メール保存フォルダ");
  // A change of both classification files that a killed run had begun to put in place.
  if (platform::finish_interrupted_replacements(APPDATA_DIR) > 0)
    platform::console_line("[INFO] 中断された分類ファイルの置き換えを完了しました");
  // Files a killed run was still writing: never in place of a file, so they only take room.
  const int stale = platform::remove_stale_temporaries(APPDATA_DIR) + platform::remove_stale_temporaries(eml_folder);
  if (stale > 0) platform::console_line("[INFO] 中断された書き込みの一時ファイルを " + std::to_string(stale) + " 件削除しました");

  try {
    KEY = accounts::get_or_create_key();
    replaced_key_kept_as = accounts::replaced_key_file();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("鍵ファイルを用意できません: ") + key_path + " (" + e.what() + ")");
  }
  tighten(key_path, 0600, KEY_NAME);
  tighten(accounts_path, 0600, ACCOUNTS_NAME);
  tighten(send_accounts_path, 0600, SEND_ACCOUNTS_NAME);

  // A store that cannot be read counts as empty.
  try {
    SEND_ACCOUNTS = lower_send_account_keys(accounts::load_send_accounts());
  } catch (const std::exception&) {
    SEND_ACCOUNTS.clear();
  }
  try {
    ACCOUNTS = accounts::load_accounts();
  } catch (const std::exception&) {
    ACCOUNTS.clear();
  }
  registered_domains = compute_registered_domains(ACCOUNTS);

  // The keyword tables are constants built before main().
  setup_csv_headers();

  make_folder(添付フォルダ, "添付フォルダ");
  cleanup_old_attachments();
}

}  // namespace app
