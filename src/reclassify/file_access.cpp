#include "reclassify/file_access.h"

#include <stdexcept>

#include "platform/console.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace reclassify {
namespace {

// The whole file, the header required; the caller holds the file lock.
CsvTable read_whole(const std::string& path) {
  app::ClassificationTable table = app::read_table(path);
  if (!table.header) throw std::runtime_error("ファイルが空です (ヘッダー行がありません): " + path);
  return CsvTable{std::move(*table.header), std::move(table.rows)};
}

void add_as_read(app::csv::FileWriter& out, const ClassificationRow& r) {
  out.add_with([&r](std::string& buffer) { r.append_as_read(buffer); });
}

void write_whole(const std::string& path, const Record& header, const std::vector<ClassificationRow>& rows) {
  app::csv::FileWriter out(path);
  out.add(header);
  for (const ClassificationRow& r : rows) add_as_read(out, r);
  out.commit();
}

}  // namespace

FilesDiffer::FilesDiffer(const std::string& main_path, const std::string& back_path, const std::string& failure,
                         const std::string& restore_failure)
    : std::runtime_error(platform::path::basename(main_path) + " は変更後、" + platform::path::basename(back_path) +
                         " は変更前の内容で、2つのファイルが食い違っています (" + failure + " / " + restore_failure + ")"),
      main_name(platform::path::basename(main_path)),
      back_name(platform::path::basename(back_path)),
      reasons(failure + "\n" + restore_failure) {}

std::string save_failure_message(const std::exception& e) {
  if (const auto* differ = dynamic_cast<const FilesDiffer*>(&e))
    return "CSV更新に失敗し、元に戻すこともできませんでした。\n2つの分類ファイルの内容が食い違っています。\n" +
           differ->main_name + ": 変更後の内容\n" + differ->back_name + ": 変更前の内容\n\n" + differ->reasons;
  return std::string("CSV更新に失敗しました:\n") + e.what();
}

CsvTable read_csv_all_rows(const std::string& path) {
  auto lock = app::csv::lock_classification_files();
  return read_whole(path);
}

void write_csv_all_rows(const std::string& path, const Record& header, const std::vector<ClassificationRow>& rows) {
  auto lock = app::csv::lock_classification_files();
  write_whole(path, header, rows);
}

void upsert_row_by_time_subject(const std::string& path, const Record& /*header*/, const ClassificationRow& new_row) {
  auto lock = app::csv::lock_classification_files();
  const CsvTable table = read_whole(path);
  app::csv::FileWriter out(path);
  out.add(table.header);
  bool replaced = false;
  for (const ClassificationRow& r : table.rows) {
    const bool same = r.cells_read > app::column_index(app::Column::subject) && r.time == new_row.time &&
                      r.subject == new_row.subject;
    add_as_read(out, same ? new_row : r);
    replaced = replaced || same;
  }
  if (!replaced) add_as_read(out, new_row);
  out.commit();
}

std::size_t rewrite_main_and_back(
    const std::string& main_path, const std::string& back_path,
    const std::function<std::optional<ClassificationRow>(const ClassificationRow&)>& change,
    const std::function<bool(std::size_t)>& write_if) {
  auto lock = app::csv::lock_classification_files();
  CsvTable table = read_whole(main_path);
  std::size_t changed = 0;
  for (ClassificationRow& r : table.rows) {
    std::optional<ClassificationRow> replacement = change(r);
    if (!replacement) continue;
    r = std::move(*replacement);
    ++changed;
  }
  if (!write_if(changed)) return changed;

  // Both new files are complete on disk before either replaces its old one.
  app::csv::FileWriter main_out(main_path);
  app::csv::FileWriter back_out(back_path);
  main_out.add(table.header);
  back_out.add(table.header);
  for (const ClassificationRow& r : table.rows) {
    add_as_read(main_out, r);
    add_as_read(back_out, r);
  }
  // The main file as it stands, to be put back should the back file not follow it.
  platform::KeptFile old_main(main_path);
  try {
    app::csv::commit_together(main_out, back_out);
  } catch (const platform::ReplacedInPart& e) {
    try {
      old_main.restore();
    } catch (const std::exception& restore) {
      platform::console_line(std::string("[ERROR] 分類ファイルを元に戻せません: ") + restore.what());
      throw FilesDiffer(main_path, back_path, e.what(), restore.what());
    }
    throw;
  }
  return changed;
}

}  // namespace reclassify
