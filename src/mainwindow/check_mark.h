#pragma once
// The check mark in the classification files, without a window.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/csv.h"

namespace mainwindow {

inline constexpr const char* CHECKED = "✔";
inline constexpr const char* UNCHECKED = "\u3000";

// What set_fix_in_file changed, enough to write the file back as it was.
struct FixUndo {
  std::string path;
  std::vector<app::csv::Record> records;  // as written
  struct Change {
    std::size_t index;
    std::size_t old_size;
    std::string old_fix;
  };
  std::vector<Change> changes;
};

// In a classification file, sets the tenth field of every data record whose time and
// subject are these to `mark`; every data record shorter than ten fields is padded to
// ten, longer ones keep their extra fields, the header is written back as read. A
// missing file, or one without any record, is left alone (nullopt). Throws when the
// file cannot be read or rewritten; the rewrite is atomic, so the file is then as it
// was. The caller holds the classification-file lock.
std::optional<FixUndo> set_fix_in_file(const std::string& path, const std::string& time,
                                       const std::string& subject, const std::string& mark);
// Rewrites the file as it was before. Throws when it cannot.
void undo_fix_in_file(FixUndo& undo);

}  // namespace mainwindow
