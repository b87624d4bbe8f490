// The correction dialog "正しい分類を選択": re-sorts the rows selected in either list.
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "app/dialogs.h"
#include "app/paths.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "reclassify/file_access.h"
#include "reclassify/row_changes.h"
#include "reclassify/window_icon.h"

void MailApp::handle_ai_mismatch() {
  std::vector<std::string> items = tk::call_list({person_tree, "selection"});
  std::string tree_name = "person", tree = person_tree;
  if (items.empty()) {
    items = tk::call_list({anken_tree, "selection"});
    tree_name = "anken";
    tree = anken_tree;
  }
  if (items.empty()) {
    app::show_custom_alert(root, "未選択", "訂正したいメールを選んでください。");
    return;
  }
  const std::string path = app::get_classify_csv_path();
  std::vector<std::vector<std::string>> values;
  values.reserve(items.size());
  const mainwindow::Side side = tree_name == "person" ? mainwindow::Side::person : mainwindow::Side::anken;
  for (const auto& item : items) values.push_back(lists.values_of(side, item));

  const std::string win = tk::new_path(root, "correction");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, "正しい分類を選択"});
  tk::call({"wm", "geometry", win, "300x150"});
  app::grab_local(win);
  reclassify::set_program_icon(win, "[アイコン設定エラー] ");
  tk::call({"label", win + ".label", "-text", std::to_string(items.size()) + "件のメールを分類し直します"});
  tk::call({"pack", win + ".label", "-padx", 10, "-pady", 10});
  int n = 0;
  for (const char* category : {"人", "案件", "その他"}) {
    const std::string b = win + ".type" + std::to_string(++n);
    const std::string c = category;
    tk::call({"ttk::button", b, "-text", c, "-width", 20, "-style", "Custom.TButton"});
    tk::call({b, "configure", "-command", tk::command(b, [this, items, values, tree_name, path, win, c] {
                save_feedback(items, values, tree_name, path, win, c);
              })});
    tk::call({"pack", b, "-pady", 5});
  }
  // Centred by its real size; taller than 150 only where the font needs it for the last button.
  tk::call({"update", "idletasks"});
  const int w = static_cast<int>(tk::call_int({"winfo", "width", win}));
  const int h = std::max(static_cast<int>(tk::call_int({"winfo", "height", win})),
                         static_cast<int>(tk::call_int({"winfo", "reqheight", win})));
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  tk::call({"wm", "geometry", win, tk::geometry(w, h, tk::floor_div(sw, 2) - tk::floor_div(w, 2),
                                                tk::floor_div(sh, 2) - tk::floor_div(h, 2))});
  // Return in a search field runs the search (binding it again replaces the old command).
  for (const auto* e : {&main_window_.entry_subject, &main_window_.entry_body, &main_window_.entry2_body,
                        &main_window_.entry3_body, &main_window_.entry4_body, &main_window_.entry_price})
    if (tk::exists(*e)) tk::bind(*e, "<Return>", [this] { search_data(); });
}

void MailApp::save_feedback(const std::vector<std::string>& selected_items,
                            const std::vector<std::vector<std::string>>& selected_values, const std::string& tree_name,
                            const std::string& 保存ファイル, const std::string& new_window, const std::string& category) {
  platform::console_line("=== フィードバック保存 ===");
  auto fail = [&](const std::exception& e) {
    platform::console_line(std::string("[ERROR] 分類の訂正を保存できません: ") + e.what());
    show_custom_dialog("保存エラー", reclassify::save_failure_message(e), "error");
    // The message window took the grab; the dialog, still open, takes it back.
    if (tk::exists(new_window)) app::grab_local(new_window);
  };
  if (::access(保存ファイル.c_str(), F_OK) != 0) {
    fail(std::runtime_error("分類ファイルが見つかりません: " + 保存ファイル));
    return;
  }
  try {
    reclassify::correct_rows(保存ファイル, app::裏更新ファイル, selected_values, category);
  } catch (const std::exception& e) {
    fail(e);
    return;
  }
  platform::console_line("✅ 裏更新結果.csv に分類修正を反映しました");

  // The lists show the new sorting at once; the reload below settles content and order.
  const std::string& from = tree_name == "person" ? person_tree : anken_tree;
  for (std::size_t i = 0; i < selected_items.size() && i < selected_values.size(); ++i) {
    const auto& v = selected_values[i];
    if (v.empty()) continue;
    using mainwindow::LIST_FIX, mainwindow::LIST_SUBJECT, mainwindow::LIST_TIME;
    const std::string time = v[LIST_TIME];
    const std::string subject = v.size() > LIST_SUBJECT ? v[LIST_SUBJECT] : std::string();
    const std::string mark = v.size() > LIST_FIX ? v[LIST_FIX] : std::string();
    const mainwindow::Side from_side = tree_name == "person" ? mainwindow::Side::person : mainwindow::Side::anken;
    const bool listed = category == "人" || category == "案件";
    const mainwindow::Side to_side = category == "人" ? mainwindow::Side::person : mainwindow::Side::anken;
    if (tk::call_bool({from, "exists", selected_items[i]})) tk::call({from, "delete", selected_items[i]});
    if (listed)
      lists.move_item(from_side, selected_items[i], to_side,
                      tk::tree_insert(tree_of(to_side), "", "end", {time, subject, mark}));
    else
      lists.forget_item(from_side, selected_items[i]);
  }
  if (tk::exists(new_window)) tk::call({"destroy", new_window});
  const std::string done = std::to_string(selected_items.size()) + "件を「" + category + "」に再分類";
  try {
    load_from_csv();
  } catch (const std::exception& e) {
    // The files hold the correction; only the lists could not show it.
    platform::console_line(std::string("[ERROR] 分類訂正後の再読込に失敗しました: ") + e.what());
    show_custom_dialog("更新", done + "して保存しました。\n画面を更新できませんでした。", "warning");
    return;
  }
  later(0, [this, message = done + "しました。"] { app::show_custom_info_popup(root, message); });
}
