// The import of learned interview data, seen from the main window (no control calls it).
#include "app/dialogs.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "mainwindow/row_lock.h"
#include "platform/platform.h"
#include "reclassify/mendan_import.h"

void MailApp::reflect_learned_mendan_data() {
  const reclassify::MendanPaths paths = reclassify::mendan_paths(platform::desktop_dir());
  const reclassify::MendanImport result = reclassify::import_learned_mendan(paths, main_csv_path);
  using Outcome = reclassify::MendanImport::Outcome;
  if (result.outcome == Outcome::no_interview_file) {
    tk::call({"tk_messageBox", "-parent", root, "-icon", "error", "-title", "エラー", "-message",
              "learn_mendan_data.csv が見つかりません"});
    return;
  }
  if (result.outcome == Outcome::no_rows) return;
  later(0, [this] { app::show_custom_info_popup(root, "面談データを全学習データに反映しました"); });

  // Search results and selected-matching results count as a result view.
  const bool result_view = current_display_mode == std::optional<std::string>("ai_match") ||
                           current_display_mode == std::optional<std::string>("検索結果");
  if (result_view && !filtered_rows.empty()) {
    display_filtered_results(filtered_rows, filtered_type);
    return;
  }
  load_from_csv();
  // No subject is marked as updated by the import, so every row of the kind stays.
  std::vector<app::ClassificationRow> kept;
  {
    auto lock = mainwindow::lock_rows();
    if (filtered_type == std::optional<std::string>("anken")) kept = app::案件リスト;
    else if (filtered_type == std::optional<std::string>("person")) kept = app::人リスト;
  }
  filtered_rows = std::move(kept);
  display_filtered_results(filtered_rows, filtered_type);
}

void MailApp::display_filtered_results(const mainwindow::RowView& rows,
                                       const std::optional<std::string>& target_type) {
  std::string tree;
  if (target_type == std::optional<std::string>("anken")) tree = anken_tree;
  else if (target_type == std::optional<std::string>("person")) tree = person_tree;
  else return;
  tk::call({tree, "delete", tk::call_obj({tree, "children", ""})});
  for (const auto& r : rows) {
    // The whole time, as the lists show it, so that a correction still finds the row.
    const std::string item = tk::tree_insert(tree, "", "end", {r.time, r.subject, r.fix});
    if (last_selected_subject && last_selected_type && r.subject == *last_selected_subject &&
        *last_selected_type == *target_type) {
      tk::call({tree, "selection", "set", std::vector<std::string>{item}});
      tk::call({tree, "focus", item});
      tk::call({tree, "see", item});
    }
  }
}
