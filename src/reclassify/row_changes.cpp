#include "reclassify/row_changes.h"

#include <map>
#include <optional>

#include "mainwindow/list_columns.h"
#include "reclassify/file_access.h"

namespace reclassify {

std::size_t move_other_rows(const std::string& main_path, const std::string& back_path,
                            const std::set<RowKey>& keys, const std::string& new_type) {
  // Counted are the rows of four fields or more; a shorter one reads as having an
  // empty subject and moves along with them when its key is selected.
  std::size_t collected = 0;
  rewrite_main_and_back(
      main_path, back_path,
      [&](const ClassificationRow& r) -> std::optional<ClassificationRow> {
        if (r.cells_read <= app::column_index(app::Column::type) || r.type != "その他" ||
            !keys.count({r.time, r.subject}))
          return std::nullopt;
        if (r.cells_read > app::column_index(app::Column::subject)) ++collected;
        ClassificationRow moved = r;
        moved.cells_read = app::COLUMN_COUNT;  // written with all ten fields
        moved.type = new_type;
        moved.fix = MOVED_FIX;
        return moved;
      },
      [&](std::size_t) { return collected > 0; });
  return collected;
}

std::size_t correct_rows(const std::string& main_path, const std::string& back_path,
                         const std::vector<ShownValues>& selected, const std::string& category) {
  // Of several selected items with one time and subject, the later one's mark holds.
  std::map<RowKey, std::string> marks;
  using mainwindow::LIST_FIX, mainwindow::LIST_SUBJECT, mainwindow::LIST_TIME;
  for (const auto& v : selected) {
    if (v.size() <= LIST_SUBJECT) continue;
    marks[{v[LIST_TIME], v[LIST_SUBJECT]}] = v.size() > LIST_FIX && app::is_check_mark(v[LIST_FIX]) ? app::CHECK_MARK : "";
  }
  return rewrite_main_and_back(
      main_path, back_path,
      [&](const ClassificationRow& r) -> std::optional<ClassificationRow> {
        if (r.cells_read <= app::column_index(app::Column::subject)) return std::nullopt;
        const auto it = marks.find({r.time, r.subject});
        if (it == marks.end()) return std::nullopt;
        ClassificationRow corrected = r;
        corrected.cells_read = app::COLUMN_COUNT;  // written with all ten fields
        corrected.type = category;
        corrected.fix = it->second;
        return corrected;
      },
      [](std::size_t) { return true; });
}

}  // namespace reclassify
