#pragma once
// The one place where the program's folders and files are named.
#include <stdexcept>
#include <string>

namespace app {

inline constexpr const char* APP_NAME = "Osmerin";
inline constexpr const char* KEY_NAME = "secret.key";
inline constexpr const char* ACCOUNTS_NAME = "accounts.json";
inline constexpr const char* SEND_ACCOUNTS_NAME = "send_accounts.enc";
// The main and the back classification file, in the data folder.
inline constexpr const char* MAIN_CSV_NAME = "メール分類結果.csv";
inline constexpr const char* BACK_CSV_NAME = "裏更新結果.csv";

// Formed by init_paths() from the environment (platform::data_root()); empty before.
extern std::string APPDATA_DIR;         // <data root>/Osmerin
extern std::string eml_folder;          // APPDATA_DIR/eml保存
extern std::string key_path;            // APPDATA_DIR/secret.key
extern std::string accounts_path;       // APPDATA_DIR/accounts.json
extern std::string send_accounts_path;  // APPDATA_DIR/send_accounts.enc
extern std::string メール分類ファイル;  // APPDATA_DIR/メール分類結果.csv
extern std::string 裏更新ファイル;      // APPDATA_DIR/裏更新結果.csv
extern std::string 添付フォルダ;        // <program folder>/attached

// Forms every path above afresh (creates nothing). Tests call it after pointing APPDATA elsewhere.
void init_paths();

// A file shipped beside the program (the folder of the running executable).
std::string resource_path(const std::string& filename);
// The main classification file, formed afresh from the environment on every call: the
// one name of its path (メール分類ファイル and MailApp::main_csv_path are copies of it).
std::string get_classify_csv_path();
// The back classification file in APPDATA_DIR; throws std::logic_error before
// init_paths() has run, as data_dir_checked() does.
std::string back_csv_path();
// feedback.csv beside the program (optional; nothing writes it).
std::string feedback_csv_path();
// 削除ログ.csv in the data folder.
std::string deletion_log_path();
// APPDATA_DIR; throws std::logic_error before init_paths() has run, so that no
// operation ever works on paths relative to the root folder.
const std::string& data_dir_checked();

}  // namespace app
