#include "app/classification.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "app/csv.h"
#include "app/paths.h"
#include "platform/platform.h"

namespace app {

ClassificationRow ClassificationRow::from_fields(const std::vector<std::string>& f) {
  auto at = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
  return ClassificationRow{at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8), at(9)};
}

std::vector<std::string> ClassificationRow::fields() const {
  return {uid, time, type, subject, from, to, body, attachments, eml_path, fix};
}

bool ClassificationRow::checked() const { return fix == "✔"; }

std::vector<std::string> header_fields() { return {初期ヘッダー.begin(), 初期ヘッダー.end()}; }

void ensure_csv_header(const std::string& path) {
  auto lock = csv::lock_classification_files();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (st.st_size > 0) return;
  } else if (errno != ENOENT) {
    throw std::runtime_error("分類ファイルを確認できません: " + path);
  }
  try {
    csv::write_file(path, {header_fields()});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("分類ファイルを作成できません: ") + e.what());
  }
}

void setup_csv_headers() {
  ensure_csv_header(メール分類ファイル);
  ensure_csv_header(裏更新ファイル);
}

void initialize_csv_if_needed() {
  const std::string dir = platform::data_root() + "/" + APP_NAME;
  platform::create_dirs(dir, 0700);
  ensure_csv_header(dir + "/メール分類結果.csv");
  ensure_csv_header(dir + "/裏更新結果.csv");
}

}  // namespace app
