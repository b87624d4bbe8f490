#include "app/feedback.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <unordered_map>

#include "app/classification.h"
#include "app/csv.h"
#include "app/paths.h"

namespace app {
namespace {

// 0 for a missing file; throws when its state cannot be read.
bool exists(const std::string& path, off_t* size = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("ファイルを確認できません: " + path);
  }
  if (size) *size = st.st_size;
  return true;
}

}  // namespace

void apply_feedback_to_classification() { apply_feedback_to_classification(feedback_csv_path()); }

void apply_feedback_to_classification(const std::string& feedback_csv_path) {
  if (!exists(feedback_csv_path)) return;
  std::unordered_map<std::string, std::string> feedback;
  // feedback.csv: (anything, subject, type) per row.
  for (csv::Record& r : csv::read_file(feedback_csv_path)) {
    if (r.size() >= 3) feedback[std::move(r[1])] = std::move(r[2]);
  }
  // Rows are rewritten as they stand, short ones included, so they stay records here.
  constexpr std::size_t type = column_index(Column::type), subject = column_index(Column::subject);

  const std::string main_file = get_classify_csv_path();
  auto lock = csv::lock_classification_files();
  off_t size = 0;
  if (!exists(main_file, &size) || size == 0) return;
  std::vector<csv::Record> records = csv::read_file(main_file);
  for (std::size_t i = 1; i < records.size(); ++i) {
    csv::Record& r = records[i];
    if (r.size() <= subject) {
      throw std::runtime_error(main_file + ": " + std::to_string(i) + " 件目の行の項目が足りません");
    }
    if (const auto it = feedback.find(r[subject]); it != feedback.end()) r[type] = it->second;
  }
  csv::write_file(main_file, records);
}

}  // namespace app
