#include "app/paths.h"

#include "platform/platform.h"

namespace app {

std::string APPDATA_DIR;
std::string eml_folder;
std::string key_path;
std::string accounts_path;
std::string send_accounts_path;
std::string メール分類ファイル;
std::string 裏更新ファイル;
std::string 添付フォルダ;

namespace {
std::string join(const std::string& base, const std::string& name) {
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}
}  // namespace

void init_paths() {
  APPDATA_DIR = join(platform::data_root(), APP_NAME);
  eml_folder = join(APPDATA_DIR, "eml保存");
  key_path = join(APPDATA_DIR, KEY_NAME);
  accounts_path = join(APPDATA_DIR, ACCOUNTS_NAME);
  send_accounts_path = join(APPDATA_DIR, SEND_ACCOUNTS_NAME);
  メール分類ファイル = get_classify_csv_path();
  裏更新ファイル = join(APPDATA_DIR, BACK_CSV_NAME);
  添付フォルダ = join(platform::program_dir(), "attached");
}

std::string resource_path(const std::string& filename) { return join(platform::program_dir(), filename); }

std::string get_classify_csv_path() {
  return join(join(platform::data_root(), APP_NAME), MAIN_CSV_NAME);
}

std::string back_csv_path() { return join(data_dir_checked(), BACK_CSV_NAME); }

std::string feedback_csv_path() { return join(platform::program_dir(), "feedback.csv"); }

std::string deletion_log_path() { return join(APPDATA_DIR, "削除ログ.csv"); }

const std::string& data_dir_checked() {
  if (APPDATA_DIR.empty()) throw std::logic_error("init_paths() has not run");
  return APPDATA_DIR;
}

}  // namespace app
