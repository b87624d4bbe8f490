#pragma once
// One row of either classification file, and the file's header.
#include <array>
#include <string>
#include <vector>

namespace app {

struct ClassificationRow {
  std::string uid;
  std::string time;  // "%Y-%m-%d %H:%M"
  std::string type;  // "案件", "人" or "その他"
  std::string subject;
  std::string from;
  std::string to;
  std::string body;
  std::string attachments;  // the receiving account's address
  std::string eml_path;
  std::string fix;  // "✔" when checked; "" or "\u3000" otherwise

  // Pads a short record with empty fields; extra fields are ignored.
  static ClassificationRow from_fields(const std::vector<std::string>& fields);
  std::vector<std::string> fields() const;
  bool checked() const;  // fix == "✔"
};

inline const std::array<const char*, 10> 初期ヘッダー = {
    "uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

// 初期ヘッダー as a record.
std::vector<std::string> header_fields();

// Writes the header row alone into `path` when the file is missing or 0 bytes long;
// a file with any content is left as it is. Throws std::runtime_error (Japanese text).
void ensure_csv_header(const std::string& path);
// The start-up header set-up of メール分類ファイル, then 裏更新ファイル.
void setup_csv_headers();
// The same, with the data folder formed afresh from the environment and created when missing.
void initialize_csv_if_needed();

}  // namespace app
