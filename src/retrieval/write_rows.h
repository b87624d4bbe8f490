#pragma once
// The end of a retrieval run: the new rows into the row lists and into both
// classification files, the de-duplications and the summary lines.
#include <cstddef>
#include <string>
#include <vector>

#include <optional>

#include "app/classification.h"
#include "retrieval/intake.h"

namespace retrieval {

struct WriteRowsInput {
  std::vector<app::ClassificationRow> new_rows;  // the run's rows, in the order they were made
  std::string main_csv_path;
  std::string back_csv_path;
  double start_time = 0;  // seconds since the epoch
  std::size_t total_uids = 0;
  bool rows_valid_utf8 = false;  // every cell of new_rows is known to be UTF-8 already
};

// The rows a run gives the row lists, by type: 人リスト and 案件リスト are
// extended by the first two, その他リスト is replaced by the third.
struct ListRows {
  std::vector<app::ClassificationRow> person, project, other;
};

// A new row that neither file holds once both are written.
struct LeftOut {
  MailKey mail;  // (account, uid) as the row has them, trimmed
  // The recorded mail whose row of the same subject was kept in its place; none
  // for a row of a type that the files do not take.
  std::optional<MailKey> displaced_by;
};

// Merges, rewrites and de-duplicates both files, in memory, writing each file
// once; `lists` receives the rows the row lists take, once both files are merged
// (so also when writing the back file then fails). Errors of reading or writing
// a file end it (after what was done already); failures of the
// de-duplications are reported on the console only. When both files were
// written, `left_out` (when given) receives the new rows they do not hold, each
// for a reason above; a row left out for any other reason is not told.
void write_retrieved_rows(WriteRowsInput input, std::optional<ListRows>& lists,
                          std::vector<LeftOut>* left_out = nullptr);

// The same stage in the two halves the upkeep of the files has, for comparing
// with the one above. The first half: the main file rewritten with stored rows winning by
// (subject, time, account) and sorted, the back file rewritten with stored
// rows lending type and check mark by (account, uid), and the new rows by type
// into `lists`. The back file then holds a row once per key it is filed under.
// Throws on a file that cannot be read or written.
void merge_new_rows(std::vector<app::ClassificationRow> new_rows, const std::string& main_csv_path,
                    const std::string& back_csv_path, std::optional<ListRows>& lists);
// The second half: the de-duplications and the summary lines. Never throws.
void finish_rows(const std::string& main_csv_path, const std::string& back_csv_path, double start_time,
                 std::size_t total_uids);

// Seconds since the epoch, with the fraction.
double wall_clock_seconds();

}  // namespace retrieval
