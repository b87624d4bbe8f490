// One operation of the program on a data folder, for the crash harness to kill:
//   crash_driver start    ROOT                   the start-up set-up alone
//   crash_driver retrieve ROOT EMAIL PASSWORD     start-up, a retrieval run, the back-file merge
//   crash_driver toggle   ROOT TIME SUBJECT       start-up, the check mark of that mail toggled
//   crash_driver merge    ROOT                   start-up, the back-file merge
//   crash_driver move     ROOT TIME SUBJECT TYPE         start-up, that other mail moved to TYPE
//   crash_driver correct  ROOT TIME SUBJECT MARK TYPE    start-up, that row corrected to TYPE as
//                                                        a list item showing MARK
// ROOT stands for APPDATA. Exits 0 when the operation completed, 1 when it failed (the
// reason on standard output, and for a retrieval whether it gave rows to the lists).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/classification.h"
#include "app/csv.h"
#include "app/paths.h"
#include "app/state.h"
#include "mail/mime.h"
#include "mainwindow/check_mark.h"
#include "reclassify/file_access.h"
#include "reclassify/row_changes.h"
#include "retrieval/fetch_emails.h"
#include "retrieval/merge.h"

namespace {

void toggle(const std::string& time, const std::string& subject) {
  const std::string main = app::get_classify_csv_path();
  std::string current;
  for (const app::ClassificationRow& r : app::read_table(main).rows)
    if (!r.is_short() && r.time == time && r.subject == subject) current = r.fix;
  const std::string mark = app::is_check_mark(current) ? mainwindow::UNCHECKED : app::CHECK_MARK;
  // The files as the main window's toggle writes them: the main file, then the back file.
  auto lock = app::csv::lock_classification_files();
  mainwindow::set_fix_in_file(main, time, subject, mark);
  mainwindow::set_fix_in_file(app::back_csv_path(), time, subject, mark);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_driver start|retrieve|toggle|merge|move|correct ROOT ...\n");
    return 2;
  }
  const std::string op = argv[1];
  try {
    ::setenv("APPDATA", argv[2], 1);
    app::init_paths();
    app::添付フォルダ = std::string(argv[2]) + "/attached";
    mail::mime_init();
    app::setup_on_formed_paths();
    const std::string main = app::get_classify_csv_path();
    const std::string back = app::back_csv_path();
    if (op == "retrieve" && argc == 5) {
      const accounts::AccountRecord account{argv[3], argv[4], "imap.example.com", "SSL/TLS"};
      const retrieval::FetchResult result = retrieval::fetch_emails(false, accounts::AccountList{account});
      // What the window would install in its lists.
      std::printf("rows: %s\n", result.rows ? "given" : "none");
      if (result.error) throw std::runtime_error(*result.error);
      retrieval::merge_back_into_main(main, back);
      return result.failed_accounts.empty() ? 0 : 1;
    }
    if (op == "toggle" && argc == 5) {
      toggle(argv[3], argv[4]);
      return 0;
    }
    if ((op == "move" && argc == 6) || (op == "correct" && argc == 7)) {
      try {
        if (op == "move")
          reclassify::move_other_rows(main, back, {{argv[3], argv[4]}}, argv[5]);
        else
          reclassify::correct_rows(main, back, {{argv[3], argv[4], argv[5]}}, argv[6]);
      } catch (const std::exception& e) {
        // As the windows tell it.
        std::printf("%s\n", reclassify::save_failure_message(e).c_str());
        return 1;
      }
      return 0;
    }
    if (op == "merge") {
      retrieval::merge_back_into_main(main, back);
      return 0;
    }
    if (op == "start") return 0;
    std::fprintf(stderr, "crash_driver: unknown operation %s\n", op.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::printf("crash_driver: %s\n", e.what());
    return 1;
  }
}
