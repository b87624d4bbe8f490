#pragma once
// The end of a retrieval run: the new rows into the row lists and into both
// classification files, the de-duplications and the summary lines.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/classification.h"
#include "app/dedup.h"
#include "retrieval/intake.h"

namespace retrieval {

struct WriteRowsInput {
  std::vector<app::ClassificationRow> new_rows;  // the run's rows, in the order they were made
  std::string main_csv_path;
  std::string back_csv_path;
  double start_time = 0;  // seconds since the epoch
  std::size_t total_uids = 0;
  // Whether the rows that neither file keeps are wanted (WrittenRows::left_out).
  bool tell_left_out = false;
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

// What the end of a run gives back.
struct WrittenRows {
  // The rows the row lists take, once the main file holds them (so also when writing
  // the back file then fails); none when it does not.
  std::optional<ListRows> lists;
  // When asked for and both files were written: the new rows they do not hold, each
  // for a reason above; a row left out for any other reason is not told.
  std::vector<LeftOut> left_out;
  // The failure that ended it, after what was done already: a file that could not be
  // read or written. When the main file cannot take its new place after the back
  // file's has, the back file is put back as it was and neither file holds the new
  // rows. Failures of the de-duplications are reported on the console only.
  std::optional<std::string> error;
};

// Merges, de-duplicates and writes both files: in memory, each file written once.
WrittenRows write_retrieved_rows(WriteRowsInput input);

// ---- the steps of the end of a run, in their order ----

// The new rows by type, where both files' tables point at them and from where the lists
// take them; in the files they come 人, then 案件, then その他. Other types take part in
// nothing.
struct NewRows {
  std::vector<app::ClassificationRow> person, project, other;

  std::vector<app::ClassificationRow*> ordered();
  // The rows leave here for the lists: nothing reads them afterwards.
  ListRows take();
};
NewRows by_type(std::vector<app::ClassificationRow> new_rows);

// The rows as a table would write them now: later changes to the rows' type and check
// mark do not reach these.
std::vector<app::TableRow> as_written(const std::vector<app::ClassificationRow*>& rows);

// The main file merged: keyed by (subject, time, account), stored rows winning and
// lending their check mark, sorted checked first, then by time and subject. Throws on a
// file that cannot be read.
struct MainTable {
  app::csv::Record header;  // the stored first row, else the fixed header
  std::vector<app::ClassificationRow> stored;
  std::vector<app::ClassificationRow*> rows;  // what the file is to hold, in its order
};
MainTable merge_main(const std::string& path, const std::vector<app::ClassificationRow*>& new_rows);

// The back file merged: keyed by (account, uid) and (local part, uid), stored rows
// lending type and check mark, the newer row written. A row is held once for each key
// it is filed under. Throws on a file that cannot be read.
struct BackTable {
  std::vector<app::ClassificationRow> stored;
  std::vector<app::ClassificationRow*> rows;
};
BackTable merge_back(const std::string& path, const std::vector<app::ClassificationRow*>& new_rows);

// What a de-duplication gave: its counts, or the text of its failure.
struct DedupOutcome {
  app::DedupResult result{0, 0};
  std::optional<std::string> error;
};
DedupOutcome attempt(const std::function<app::DedupResult()>& operation);

struct Deduplications {
  DedupOutcome back_by_uid, main_by_subject, back_by_subject;
};
// The closing console lines: the back file by account and uid, the summary (time taken,
// mails received), then both files by subject.
void report_end_of_run(const Deduplications& done, double start_time, std::size_t total_uids);

// Seconds since the epoch, with the fraction.
double wall_clock_seconds();

}  // namespace retrieval
