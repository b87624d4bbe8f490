// The import of learned interview data, seen from the main window (no control calls it).
#include "app/dialogs.h"
#include "mainwindow/MailApp.h"
#include "mainwindow/row_lock.h"
#include "platform/platform.h"
#include "reclassify/mendan_import.h"

void MailApp::reflect_learned_mendan_data() {
  const reclassify::MendanPaths paths = reclassify::mendan_paths(platform::desktop_dir());
  const reclassify::MendanImport result = reclassify::import_learned_mendan(paths, main_window_.main_csv_path);
  using Outcome = reclassify::MendanImport::Outcome;
  if (result.outcome == Outcome::no_interview_file) {
    tk::call({"tk_messageBox", "-parent", root, "-icon", "error", "-title", "エラー", "-message",
              "learn_mendan_data.csv が見つかりません"});
    return;
  }
  if (result.outcome == Outcome::no_rows) return;
  later(0, [this] { app::show_custom_info_popup(root, "面談データを全学習データに反映しました"); });

  // Search results and selected-matching results count as a result view.
  const std::optional<std::string>& mode = lists.current_display_mode();
  const bool result_view = mode == std::optional<std::string>("ai_match") || mode == std::optional<std::string>("検索結果");
  if (result_view && !lists.filtered_rows().empty()) {
    display_filtered_results(lists.filtered_rows(), lists.filtered_type());
    return;
  }
  load_from_csv();
  // No subject is marked as updated by the import, so every row of the kind stays.
  std::vector<app::ClassificationRow> kept;
  {
    auto lock = mainwindow::lock_rows();
    if (lists.filtered_type() == std::optional<std::string>("anken")) kept = lists.案件リスト();
    else if (lists.filtered_type() == std::optional<std::string>("person")) kept = lists.人リスト();
  }
  lists.set_filtered_rows(std::move(kept));
  display_filtered_results(lists.filtered_rows(), lists.filtered_type());
}

void MailApp::display_filtered_results(const mainwindow::RowView& rows,
                                       const std::optional<std::string>& target_type) {
  mainwindow::Side side;
  if (target_type == std::optional<std::string>("anken")) side = mainwindow::Side::anken;
  else if (target_type == std::optional<std::string>("person")) side = mainwindow::Side::person;
  else return;
  const std::string& tree = tree_of(side);
  tk::call({tree, "delete", tk::call_obj({tree, "children", ""})});
  lists.forget_items(side);
  lists.show_rows(side, rows);
  std::uint32_t at = 0;
  for (const auto& r : rows) {
    // The whole time, as the lists show it, so that a correction still finds the row.
    const std::string item = tk::tree_insert(tree, "", "end", {r.time, r.subject, r.fix});
    // Painted without a mailbox key, as the import has always done.
    lists.add_item(side, item, {at++, false, false, {}});
    if (matching_.last_selected_subject && matching_.last_selected_type &&
        r.subject == *matching_.last_selected_subject && *matching_.last_selected_type == *target_type) {
      tk::call({tree, "selection", "set", std::vector<std::string>{item}});
      tk::call({tree, "focus", item});
      tk::call({tree, "see", item});
    }
  }
}
