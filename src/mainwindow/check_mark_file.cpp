#include <unistd.h>

#include "mainwindow/check_mark.h"

namespace mainwindow {

std::optional<FixUndo> set_fix_in_file(const std::string& path, const std::string& time,
                                       const std::string& subject, const std::string& mark) {
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  FixUndo undo;
  undo.path = path;
  undo.records = app::csv::read_file(path);
  if (undo.records.empty()) return std::nullopt;
  for (std::size_t i = 1; i < undo.records.size(); ++i) {
    auto& r = undo.records[i];
    const std::size_t old_size = r.size();
    if (r.size() < 10) r.resize(10);
    if (r[1] == time && r[3] == subject) {
      undo.changes.push_back({i, old_size, r[9]});
      r[9] = mark;
    } else if (old_size < 10) {
      undo.changes.push_back({i, old_size, r[9]});
    }
  }
  app::csv::write_file(path, undo.records);
  return undo;
}

void undo_fix_in_file(FixUndo& undo) {
  for (const auto& c : undo.changes) {
    auto& r = undo.records[c.index];
    r[9] = c.old_fix;
    r.resize(c.old_size);
  }
  app::csv::write_file(undo.path, undo.records);
}

}  // namespace mainwindow
