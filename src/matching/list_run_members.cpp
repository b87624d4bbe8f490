// "簡単マッチ": the button, the worker around the scoring, the completion prompt and the
// list-match view of the pairs.
#include <unistd.h>

#include <algorithm>
#include <array>

#include "app/classification.h"
#include "app/csv.h"
#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "matching/list_scoring.h"
#include "matching/rules.h"
#include "matching/selected_logic.h"
#include "platform/console.h"
#include "text/text.h"
#include "tk/photo.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

std::function<void(std::vector<std::size_t>&)> MailApp::list_match_shuffle;

namespace {

constexpr std::size_t kShownPairs = 30;

void set_list_button(const std::string& button, bool running) {
  if (!tk::exists(button)) return;
  tk::call({button, "configure", "-text", running ? "マッチ中…" : "簡単マッチ", "-state", running ? "disabled" : "normal",
            "-style", running ? "MatchRunning.TButton" : "Custom.TButton"});
}

}  // namespace

void MailApp::list_matching_selected() {
  tk::call({"wm", "deiconify", root});
  tk::call({"wm", "state", root, "normal"});
  tk::call({"raise", root});
  set_list_button(list_matching_btn, true);
  tk::call({"update", "idletasks"});
  try {
    load_from_csv();
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
  }
  lists.set_filtered_rows({});
  lists.set_selected_side_rows({});
  reset_search_state(true);
  lists.clear_reasons();
  _partner_eml = {};
  // Refused: the program is ending, and no prompt will come to restore the button.
  if (!_start_matching_worker([this] { _run_list_matching_worker(); })) set_list_button(list_matching_btn, false);
}

void MailApp::_run_list_matching_worker() {
  platform::console_line("🔍 簡単マッチ処理を開始します...");
  try {
    std::vector<ListMatchPair> result = list_match_main();
    _ui([this, result = std::move(result)]() mutable { prompt_show_result(std::move(result)); });
    _ui([this] { set_list_button(list_matching_btn, false); });
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    platform::console_line("[ERROR] 簡単マッチに失敗しました: " + reason);
    _ui([this, reason] {
      set_list_button(list_matching_btn, false);
      app::show_custom_info_popup(root, "簡単マッチに失敗しました。\n" + reason, "エラー");
    });
  }
}

std::vector<ListMatchPair> MailApp::list_match_main() {
  const std::string path = app::get_classify_csv_path();
  if (::access(path.c_str(), F_OK) != 0) {
    platform::console_line("メール分類結果CSVが見つかりません。");
    return {};
  }
  app::ClassificationTable table;
  {
    auto lock = app::csv::lock_classification_files();
    table = app::read_table(path);
  }
  const std::vector<app::ClassificationRow> rows = matching::data_rows(std::move(table.rows));
  const matching::Shuffle shuffle = list_match_shuffle ? matching::Shuffle(list_match_shuffle)
                                                       : matching::Shuffle(matching::random_shuffle);
  std::vector<matching::ListPair> pairs =
      matching::score_lists(rows, shuffle, {app::registered_domains, matching::load_domain_settings()});

  // Every pair's rows and reasons reach the window before anything queued after the return.
  struct Handed {
    std::vector<ListMatchRow> rows;
    std::vector<std::array<std::string, 3>> reasons;  // project subject, person subject, reason
  };
  auto handed = std::make_shared<Handed>();
  std::vector<ListMatchPair> result;
  for (auto& p : pairs) {
    handed->rows.push_back({p.project.time, p.project.subject, p.project.fix, p.score, "案件", p.reason, p.colour,
                            p.project.eml_path});
    handed->rows.push_back({p.person.time, p.person.subject, p.person.fix, p.score, "人材", p.reason, p.colour,
                            p.person.eml_path});
    handed->reasons.push_back({p.project.subject, p.person.subject, p.reason});
    if (result.size() < matching::RESULT_LIMIT)
      result.push_back({std::move(p.project), std::move(p.person), p.score, std::move(p.reason), std::move(p.colour)});
  }
  _ui([this, handed] {
    lists.add_list_match_rows(handed->rows);
    for (const auto& [project, person, reason] : handed->reasons) {
      lists.match_info_map_anken()[project] = reason;
      lists.match_info_map_person()[person] = reason;
    }
  });
  return result;
}

void MailApp::prompt_show_result(std::vector<ListMatchPair> result) {
  tk::call({"wm", "deiconify", root});
  tk::call({"wm", "state", root, "normal"});
  tk::call({"raise", root});
  tk::call({"focus", "-force", root});
  tk::set_topmost(root, true);
  const std::string main = root;
  tk::after(300, [main] {
    if (tk::exists(main)) tk::set_topmost(main, false);
  });

  const std::string win = tk::new_path(root, "list_match_done");
  tk::call({"toplevel", win});
  const BoolVar show(tk::WindowVar(win, "show_result_var").name(), true);
  tk::call({"wm", "title", win, "簡単マッチ完了"});
  tk::call({"wm", "resizable", win, 0, 0});
  tk::call({"wm", "transient", win, root});
  app::grab_local(win);
  tk::call({"raise", win});
  tk::set_topmost(win, true);
  tk::dispatch_until([win] { return !tk::exists(win) || tk::call_bool({"winfo", "viewable", win}); }, 5000);
  if (!tk::exists(win)) return;
  tk::after(100, [win] {
    if (!tk::exists(win)) return;
    tk::call({"raise", win});
    tk::call({"focus", "-force", win});
  });
  tk::after(300, [win] {
    if (tk::exists(win)) tk::set_topmost(win, false);
  });
  tk::set_icon_if_present(win, app::resource_path(app::ICON_NAME));

  const std::string frame = win + ".frame";
  tk::call({"ttk::frame", frame, "-padding", 20});
  tk::call({"pack", frame, "-expand", 1, "-fill", "both"});
  const std::string label = frame + ".text";
  tk::call({"ttk::label", label, "-text", "簡単マッチングが完了しました。\n結果を表示しますか？", "-justify", "center"});
  tk::call({"pack", label, "-pady", tk::list({0, 15})});
  const std::string check = frame + ".show";
  tk::call({"ttk::checkbutton", check, "-text", "結果を表示する", "-variable", show.name()});
  tk::call({"pack", check});
  const std::string ok = frame + ".ok";
  auto pairs = std::make_shared<std::vector<ListMatchPair>>(std::move(result));
  auto on_response = [this, win, show, pairs] {
    if (!tk::exists(win)) return;
    if (show.get()) display_matching_results(*pairs);
    if (tk::exists(win)) tk::call({"destroy", win});
  };
  tk::call({"ttk::button", ok, "-text", "OK", "-style", "Custom.TButton", "-command", tk::command(win, on_response)});
  tk::call({"pack", ok, "-pady", tk::list({20, 0})});
  tk::bind(win, "<Return>", on_response);

  // 250 x 150, centred; taller or wider only where the fonts here need it for the OK button.
  tk::call({"update", "idletasks"});
  const int w = std::max(250, static_cast<int>(tk::call_int({"winfo", "reqwidth", frame})));
  const int h = std::max(150, static_cast<int>(tk::call_int({"winfo", "reqheight", frame})));
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  tk::call({"wm", "geometry", win,
            tk::geometry(w, h, tk::floor_div(sw, 2) - tk::floor_div(w, 2), tk::floor_div(sh, 2) - tk::floor_div(h, 2))});
  tk::call({"focus", win});
}

void MailApp::display_matching_results(const std::vector<ListMatchPair>& matched_pairs) {
  _partner_eml = {};
  for (const auto& p : matched_pairs) {
    if (!text::is_blank(p.project.eml_path) && !text::is_blank(p.person.eml_path)) {
      const std::string a = _normalize_eml_key(p.project.eml_path), b = _normalize_eml_key(p.person.eml_path);
      _partner_eml[a] = b;
      _partner_eml[b] = a;
    }
  }
  for (const auto* tree : {&anken_tree, &person_tree}) {
    const tk::Obj items = tk::call_obj({*tree, "children", ""});
    tk::call({*tree, "delete", items});
    for (const char* c : matching::colors) tk::call({*tree, "tag", "configure", c, "-foreground", c});
  }
  lists.show_list_match(matched_pairs, kShownPairs);
  // Pair i stands at position i of both lists; its rows are registered like painted rows,
  // so that a double-click marks the opened mail (and its partner) read.
  using mainwindow::Side;
  for (std::size_t i = 0; i < matched_pairs.size() && i < kShownPairs; ++i) {
    const ListMatchPair& p = matched_pairs[i];
    const auto at = static_cast<std::uint32_t>(i);
    const std::string a = tk::tree_insert(anken_tree, "", "end", {p.project.time, p.project.subject, p.project.fix,
                                                                   p.project.eml_path}, {p.colour});
    lists.add_item(Side::anken, a, {at, true, true, {text::lower(p.project.attachments), p.project.uid}});
    const std::string b = tk::tree_insert(person_tree, "", "end", {p.person.time, p.person.subject, p.person.fix,
                                                                    p.person.eml_path}, {p.colour});
    lists.add_item(Side::person, b, {at, true, true, {text::lower(p.person.attachments), p.person.uid}});
  }
  tk::call({"update", "idletasks"});
  platform::console_line("[VIEW] 表示対象: " + std::to_string(matched_pairs.size()) + " 件（Treeに追加済み）");
  platform::console_line("[INFO] 照合対象総数: " + std::to_string(lists.list_match_rows().size()) + " 件");
  platform::console_line("[DBG] partner map: " + std::to_string(_partner_eml.size()) + " / index a=" +
                         std::to_string(lists._index_anken().size()) + " p=" +
                         std::to_string(lists._index_person().size()));
}
