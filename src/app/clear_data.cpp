#include "app/clear_data.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/classification.h"
#include "app/csv.h"
#include "app/paths.h"
#include "app/retention.h"
#include "platform/console.h"
#include "text/text.h"

namespace app {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void delete_message_files(const std::string& folder, const std::vector<std::string>& addresses) {
  if (!is_folder(folder)) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    bool chosen = false;
    for (const std::string& a : addresses) {
      if (name.find(a) != std::string::npos) {
        chosen = true;
        break;
      }
    }
    if (!chosen) continue;
    if (::unlink((folder + "/" + name).c_str()) != 0) {
      platform::console_line("[EML削除失敗] " + name + " → " + std::strerror(errno));
    }
  }
}

}  // namespace

void clear_data_files(const std::vector<std::string>& selected_emails) {
  // A blank entry would be part of every name and every address.
  std::vector<std::string> as_passed;
  std::vector<std::string> folded;
  for (const std::string& e : selected_emails) {
    const std::string t = text::trim(e);
    if (t.empty()) continue;
    as_passed.push_back(e);
    folded.push_back(text::lower(t));
  }

  const std::string& dir = data_dir_checked();
  delete_message_files(dir + "/eml保存", as_passed);
  _clear_temp_attachment_cache();

  const std::string log_path = deletion_log_path();
  std::size_t logged = 0;
  const std::pair<std::string, const char*> files[] = {{get_classify_csv_path(), MAIN_CSV_NAME},
                                                        {back_csv_path(), BACK_CSV_NAME}};
  for (const auto& [path, file_name] : files) {
    const std::string name = file_name;
    std::vector<csv::Record> removed;
    try {
      auto lock = csv::lock_classification_files();
      if (!exists(path)) continue;
      std::vector<csv::Record> records = csv::read_file(path);
      if (records.empty()) continue;
      const csv::Record& header = records.front();
      std::size_t to_col = header.size();
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == 初期ヘッダー[column_index(Column::to)]) {
          to_col = i;
          break;
        }
      }
      if (to_col == header.size()) continue;

      std::vector<csv::Record> kept;
      kept.push_back(header);
      for (std::size_t i = 1; i < records.size(); ++i) {
        csv::Record& r = records[i];
        const std::string to = to_col < r.size() ? text::lower(text::trim(r[to_col])) : std::string();
        bool hit = false;
        for (const std::string& a : folded) {
          if (to.find(a) != std::string::npos) {
            hit = true;
            break;
          }
        }
        (hit ? removed : kept).push_back(std::move(r));
      }
      platform::console_line("[" + name + "] → 削除対象: " + std::to_string(removed.size()) +
                             "件 / 残す対象: " + std::to_string(kept.size() - 1) + "件");
      csv::write_file(path, kept);
      platform::console_line("[" + name + "] → 上書き保存完了");

      if (removed.empty()) continue;
      try {
        std::vector<csv::Record> lines;
        if (!exists(log_path)) {
          csv::Record log_header{"削除元"};
          log_header.insert(log_header.end(), header.begin(), header.end());
          lines.push_back(std::move(log_header));
        }
        for (csv::Record& r : removed) {
          csv::Record line{"from: " + name};
          line.insert(line.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
          lines.push_back(std::move(line));
        }
        csv::append_file(log_path, lines);
        platform::console_line("[削除ログに記録] " + name + " → 件数: " + std::to_string(removed.size()));
        logged += removed.size();
      } catch (const std::exception& e) {
        platform::console_line(std::string("[削除ログ保存失敗] → ") + e.what());
      }
    } catch (const std::exception& e) {
      platform::console_line("[CSV削除失敗] " + name + " → " + e.what());
    }
  }
  platform::console_line("[削除ログ 合計記録] 件数: " + std::to_string(logged));
}

}  // namespace app
