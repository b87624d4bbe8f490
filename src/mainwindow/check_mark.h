#pragma once
// The check mark in the classification files, without a window.
#include <optional>
#include <string>

#include "app/csv.h"

namespace mainwindow {

// What the toggle writes for an unchecked row (app::CHECK_MARK for a checked one).
inline constexpr const char* UNCHECKED = "\u3000";

// The file as set_fix_in_file found it, to put back.
struct FixUndo {
  std::string path;
  std::string bytes;
};

// In a classification file, sets `fix` of every row whose time and subject are these to
// `mark`; every short row is written padded to ten cells, longer ones keep their extra
// cells, the header is written back as read. A missing file, or one without any record,
// is left alone (nullopt). Throws when the file cannot be read or rewritten; the rewrite
// is atomic, so the file is then as it was. The caller holds the classification-file lock.
std::optional<FixUndo> set_fix_in_file(const std::string& path, const std::string& time,
                                       const std::string& subject, const std::string& mark);
// Puts the file back as it was. Throws when it cannot.
void undo_fix_in_file(const FixUndo& undo);

}  // namespace mainwindow
