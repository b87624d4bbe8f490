// The check-mark column of both lists.
#include "mainwindow/check_mark.h"

#include "app/dialogs.h"
#include "app/paths.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "platform/platform.h"

void MailApp::toggle_fix_flag(int x, int y, const std::string& tree,
                              const std::vector<app::ClassificationRow>& data_list) {
  if (tk::call({tree, "identify", "region", x, y}) != "cell") return;
  if (tk::call({tree, "identify", "column", x, y}) != mainwindow::FIX_COLUMN_ID) return;
  const std::string item = tk::call({tree, "identify", "row", x, y});
  if (item.empty()) return;
  // The row list is one of the two lists; the item is the clicked list's.
  const std::optional<mainwindow::Side> tree_side = side_of(tree);
  const std::optional<mainwindow::Side> side = &data_list == &lists.案件リスト() ? mainwindow::Side::anken
                                               : &data_list == &lists.人リスト()  ? mainwindow::Side::person
                                                                                  : tree_side;
  const app::ClassificationRow* shown = tree_side ? lists.row_of(*tree_side, item) : nullptr;
  if (!side || !shown) return;
  const std::string T = shown->time;
  const std::string S = shown->subject;

  const std::vector<std::size_t> targets = lists.rows_like(*side, T, S);
  const std::string current = targets.empty() ? std::string() : lists.rows(*side)[targets.front()].fix;
  if (targets.empty()) {
    platform::console_line("❌ 該当データなし: time=" + T + ", subject=" + S);
    return;
  }
  const std::string mark = app::is_check_mark(current) ? mainwindow::UNCHECKED : app::CHECK_MARK;

  // The files first: the rows and the list take the mark only when both files hold it,
  // so what the window shows never differs from what the next load reads.
  std::string failure;
  bool main_holds_new = false;
  {
    auto lock = app::csv::lock_classification_files();
    std::optional<mainwindow::FixUndo> main_undo;
    try {
      platform::create_dirs(app::data_dir_checked(), 0700);
      main_undo = mainwindow::set_fix_in_file(app::get_classify_csv_path(), T, S, mark);
      main_holds_new = main_undo.has_value();
      mainwindow::set_fix_in_file(app::back_csv_path(), T, S, mark);
    } catch (const std::exception& e) {
      failure = e.what();
      if (main_undo) {
        try {
          mainwindow::undo_fix_in_file(*main_undo);
          main_holds_new = false;
        } catch (const std::exception&) {
          // The main file keeps the new mark: the list takes it too, and the failure is told below.
        }
      }
    }
  }
  if (!failure.empty() && !main_holds_new) {
    platform::console_line("[ERROR] チェックの保存に失敗しました: " + failure);
    app::show_custom_info_popup(root, "チェックの保存に失敗しました。\n" + failure, "エラー");
    return;
  }

  lists.set_fix(*side, targets, mark, T, S);
  tk::call({tree, "item", item, "-values", std::vector<std::string>{T, S, mark}});
  lists.show_fix(*tree_side, item, mark);
  platform::console_line("✅ " + std::to_string(targets.size()) + "行を一括更新: " + current + " → " + mark);
  if (!failure.empty()) {
    platform::console_line("[ERROR] チェックの保存に失敗しました: " + failure);
    app::show_custom_info_popup(root, "チェックの保存に失敗しました。\n" + failure, "エラー");
  }
}

void clear_opposite_selection(const std::string& own_tree, const std::string& opposite_tree) {
  if (tk::call_list({own_tree, "selection"}).empty()) return;
  const tk::Obj selected = tk::call_obj({opposite_tree, "selection"});
  tk::call({opposite_tree, "selection", "remove", selected});
}

std::string on_double_click_keep_selection(int y, const std::string& tree,
                                           const std::vector<app::ClassificationRow>&, MailApp& self_obj) {
  const std::string item = tk::call({tree, "identify", "row", 0, y});
  if (item.empty()) return "break";
  tk::call({tree, "selection", "set", std::vector<std::string>{item}});
  tk::call({tree, "focus", item});
  tk::call({tree, "see", item});
  // open_in_outlook takes its rows from filtered_rows whenever that holds any.
  const std::vector<app::ClassificationRow> rows;
  const std::optional<mainwindow::Side> side = self_obj.side_of(tree);
  const app::ClassificationRow* found = side ? self_obj.lists.view_row_of(*side, item) : nullptr;
  if (!found) return self_obj.open_in_outlook(tree, rows);
  const app::ClassificationRow row = *found;
  std::string body = row.body;
  try {
    body = self_obj.strip_html_tags(body);
    body = self_obj.strip_subject_from_body(row.subject, body);
  } catch (const std::exception&) {
    // The text stays as cleaned so far.
  }
  if (self_obj.simple_mailer_var.get())
    self_obj._open_eml_in_browser_preview(row.eml_path, row.subject, row.from, row.to, body);
  else
    self_obj.open_in_outlook(tree, rows);
  return "break";
}
