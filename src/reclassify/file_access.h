#pragma once
// Whole-file access to the classification files for the re-classification tools, on the
// one reader and writer of app/. Every read and every rewrite here holds the
// classification-file lock from start to end; none of them takes the row lock. Rows
// keep the shape the file gave them: what is written back unchanged stays as it was.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"

namespace reclassify {

using Record = app::csv::Record;
using app::ClassificationRow;

struct CsvTable {
  Record header;
  std::vector<ClassificationRow> rows;  // every further record as stored (a short one is not padded)
};

// Throws std::runtime_error (Japanese text naming the path) when the file is missing,
// unreadable, not UTF-8, or empty (a file without a header record is a failure).
CsvTable read_csv_all_rows(const std::string& path);

// Replaces the file with the header and the rows, each as it was read: a new file (0600)
// in the target's own folder, renamed over it; a failed write removes it and leaves the
// old file as it was. Throws std::runtime_error.
void write_csv_all_rows(const std::string& path, const Record& header, const std::vector<ClassificationRow>& rows);

// Rewrites the file with every row of at least four fields whose time and subject
// equal new_row's replaced by new_row, or new_row appended when none was; the file's
// own header is kept (the `header` argument is not written). Throws as the two above.
void upsert_row_by_time_subject(const std::string& path, const Record& header, const ClassificationRow& new_row);

// The main file replaced, the back file not, and the main file's old content could not
// be put back: the two files now differ. what() is one line saying which holds what.
struct FilesDiffer : std::runtime_error {
  FilesDiffer(const std::string& main_path, const std::string& back_path, const std::string& failure,
              const std::string& restore_failure);
  std::string main_name, back_name, reasons;
};

// What the windows show for a save that failed with `e`: "CSV更新に失敗しました:" and
// the reason, or, when the files now differ, which of them holds what.
std::string save_failure_message(const std::exception& e);

// One change of the main classification file, mirrored to the back file, as one unit
// under the file lock: the main file is read, `change` is asked for each row (a
// replacement, or nullopt to keep it), and when write_if(number changed) holds the main
// file is replaced and the back file then replaced with the same bytes, as one change
// (app::csv::commit_together). Either both files hold the new content or both are as
// they were: when the back file cannot be replaced, the main file's old file is put back
// as it was, byte for byte, and a crash in between is completed at the next start.
// Returns the number of rows changed. Throws std::runtime_error (the first failure's
// text), or FilesDiffer when the main file could not be put back.
std::size_t rewrite_main_and_back(
    const std::string& main_path, const std::string& back_path,
    const std::function<std::optional<ClassificationRow>(const ClassificationRow&)>& change,
    const std::function<bool(std::size_t)>& write_if);

}  // namespace reclassify
