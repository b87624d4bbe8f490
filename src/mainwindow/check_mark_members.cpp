// The check-mark column of both lists.
#include "mainwindow/check_mark.h"

#include <algorithm>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "mainwindow/row_lock.h"
#include "platform/console.h"
#include "platform/platform.h"

void MailApp::toggle_fix_flag(int x, int y, const std::string& tree, std::vector<app::ClassificationRow>& data_list) {
  if (tk::call({tree, "identify", "region", x, y}) != "cell") return;
  if (tk::call({tree, "identify", "column", x, y}) != mainwindow::FIX_COLUMN_ID) return;
  const std::string item = tk::call({tree, "identify", "row", x, y});
  if (item.empty()) return;
  const std::vector<std::string> values = tk::tree_values(tree, item);
  using mainwindow::LIST_FIX, mainwindow::LIST_SUBJECT, mainwindow::LIST_TIME;
  if (values.size() <= LIST_FIX) return;
  const std::string& T = values[LIST_TIME];
  const std::string& S = values[LIST_SUBJECT];

  std::vector<std::size_t> targets;
  std::string current;
  {
    auto rows = mainwindow::lock_rows();
    for (std::size_t i = 0; i < data_list.size(); ++i)
      if (data_list[i].time == T && data_list[i].subject == S) targets.push_back(i);
    if (!targets.empty()) current = data_list[targets.front()].fix;
  }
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

  {
    auto rows = mainwindow::lock_rows();
    search::RowIndex* index = &data_list == &app::案件リスト ? &anken_index_
                              : &data_list == &app::人リスト ? &person_index_
                                                             : nullptr;
    std::vector<std::size_t> pos = targets;
    for (std::size_t t = 0; t < pos.size(); ++t) {
      data_list[pos[t]].fix = mark;
      if (!app::is_check_mark(mark)) continue;
      // The first row equal to it goes to the front, as a list removal would find it.
      std::size_t j = 0;
      while (data_list[j] != data_list[pos[t]]) ++j;
      std::rotate(data_list.begin(), data_list.begin() + static_cast<std::ptrdiff_t>(j),
                  data_list.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      if (index) index->move_to_front(j);
      filtered_rows.list_moved_to_front(data_list, j);
      for (auto& p : pos) {
        if (p == j) p = 0;
        else if (p < j) ++p;
      }
    }
  }
  const std::string& kind = !data_list.empty() ? data_list.front().type : std::string();
  for (auto& r : filtered_rows)
    if (r.time == T && r.subject == S && r.type == kind) r.fix = mark;
  tk::call({tree, "item", item, "-values", std::vector<std::string>{T, S, mark}});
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
  const std::vector<std::string> values = tk::tree_values(tree, item);
  // open_in_outlook takes its rows from filtered_rows whenever that holds any.
  const std::vector<app::ClassificationRow> rows;
  if (values.size() <= mainwindow::LIST_SUBJECT) return self_obj.open_in_outlook(tree, rows);
  const app::ClassificationRow* found = nullptr;
  for (const auto& r : self_obj.filtered_rows)
    if (r.time == values[mainwindow::LIST_TIME] && r.subject == values[mainwindow::LIST_SUBJECT]) {
      found = &r;
      break;
    }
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
