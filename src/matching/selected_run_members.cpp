// "選んでマッチ": the button handler on the UI thread, the worker, and the jobs the
// worker hands to the UI thread. Each run carries its own stop flag; a job of a run that
// was stopped, or that a newer run replaced, drops itself.
#include <unistd.h>

#include <chrono>

#include "app/classification.h"
#include "app/csv.h"
#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "matching/pair_test.h"
#include "matching/rules.h"
#include "matching/selected_logic.h"
#include "platform/console.h"
#include "text/text.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/window_kit.h"

struct MailApp::SelectedRun {
  std::shared_ptr<app::EventFlag> cancel;  // the flag of this run's popup
  bool is_anken_selected = true;
  std::string selected_item;
  std::string source_tree, result_tree;
  mainwindow::Side source_side = mainwindow::Side::anken, result_side = mainwindow::Side::person;
  std::vector<std::string> source_items;  // the source list's items when the run started
  std::string source_subject;
  std::string path;  // the main classification file
  bool stopped() const { return cancel->is_set(); }
};

namespace {

using Row = app::ClassificationRow;

std::vector<std::string> no_tags() { return {}; }

// A run that will paint nothing: its popup goes and the button returns to its look.
void end_without_result(MailApp& app) {
  if (const auto& popup = app.matching_state().matching_popup)
    tk::unless_gone(popup->path(), [&] { app::close_matching_popup(app); });
  tk::call_unless_gone(app.ai_btn, {app.ai_btn, "configure", "-style", "Custom.TButton"});
}

// The end of a run that failed: as above, and the user is told.
void report_failure(MailApp& app, const std::string& reason) {
  end_without_result(app);
  app::show_custom_info_popup(app.root, "マッチングに失敗しました。\n" + reason, "エラー");
}

// Empties the result list and its row keys: the list then holds this run's rows only.
void empty_result_list(MailApp& app, const MailApp::SelectedRun& run) {
  tk::call({run.result_tree, "delete", tk::call_obj({run.result_tree, "children", ""})});
  app.lists.forget_items(run.result_side);
}

// Gives "選択元" to the first row of the source subject in list order (none can stand after
// the selected row, while that row is still there).
void mark_source(MailApp& app, const MailApp::SelectedRun& run) {
  const auto rows = tk::tree_children(run.source_tree);
  std::size_t last = rows.size();
  if (tk::call_bool({run.source_tree, "exists", run.selected_item}))
    last = static_cast<std::size_t>(tk::call_int({run.source_tree, "index", run.selected_item})) + 1;
  for (std::size_t i = 0; i < last && i < rows.size(); ++i) {
    const app::ClassificationRow* row = app.lists.row_of(run.source_side, rows[i]);
    if ((row ? row->subject : std::string()) == run.source_subject) {
      app._safe_tree_item(run.source_tree, rows[i], {"-tags", std::vector<std::string>{"選択元"}});
      break;
    }
  }
}

// The painting job: the hits into the result list, the view state of a completed run.
void paint(MailApp& app, const MailApp::SelectedRun& run, const std::vector<matching::SelectedMatchHit>& hits,
           std::size_t target_count) {
  const std::string& root = app.root;
  tk::call({"wm", "deiconify", root});
  tk::call({"raise", root});
  tk::call({"focus", "-force", root});
  tk::set_topmost(root, true);
  tk::after(1000, [root] {
    if (tk::exists(root)) tk::set_topmost(root, false);
  });

  const bool result_is_anken = run.result_side == mainwindow::Side::anken;
  ReasonMap& reasons = app.lists.match_info_map(run.result_side);
  // A repaint since the preparation (a retrieval that ended meanwhile) filled the lists
  // again and took the mark: the hits replace whatever the result list holds now.
  empty_result_list(app, run);
  app.lists.clear_reasons();
  if (tk::call({run.source_tree, "tag", "has", "選択元"}).empty()) mark_source(app, run);
  std::vector<app::ClassificationRow> shown;
  shown.reserve(hits.size());
  for (const auto& h : hits) {
    const std::string item = tk::tree_insert(run.result_tree, "", "end", {h.row.time, h.row.subject, h.row.fix},
                                             {h.colour});
    // Registered like a painted row, so that a double-click still marks the mail read.
    app.lists.add_item(run.result_side, item,
                       {static_cast<std::uint32_t>(shown.size()), true, false, {text::lower(h.row.attachments), h.row.uid}});
    reasons[h.row.subject] = h.reason;
    shown.push_back(h.row);
  }
  app::close_matching_popup(app);
  platform::console_line("[VIEW] 表示対象: " + std::to_string(hits.size()) + " 件（Treeに追加済み）");
  platform::console_line("[INFO] 照合対象総数: " + std::to_string(target_count) + " 件");
  app.attach_treeview_tooltip(run.result_tree, reasons);
  app.lists.show_selected_result(run.result_side, std::move(shown), result_is_anken ? "anken" : "person");
  if (hits.empty())
    app._ui([&app] { app::show_custom_info_popup(app.root, "該当するマッチング結果はありません。"); });
  if (tk::call_bool({run.source_tree, "exists", run.selected_item})) {
    tk::call({run.source_tree, "selection", "set", std::vector<std::string>{run.selected_item}});
    tk::call({run.source_tree, "see", run.selected_item});
  }
  // The lists keep the main window's double-click handler: it takes the rows of the view
  // at each double-click and marks the opened mail read.
}

}  // namespace

std::function<void()> MailApp::selected_match_hold;

void MailApp::ai_matching_selected() {
  reset_search_state(true);
  lists.clear_reasons();
  if (tk::exists(ai_btn)) {
    tk::call({ai_btn, "configure", "-style", "Custom.TButton"});
    tk::call({"ttk::style", "configure", "primary.TButton", "-background", tk::litera::primary, "-foreground",
              tk::litera::select_fg, "-bordercolor", tk::litera::primary});
    tk::call({ai_btn, "configure", "-style", "primary.TButton"});
  }
  lists.set_filtered_rows({});

  auto run = std::make_shared<SelectedRun>();
  const std::vector<std::string> anken_sel = tk::call_list({anken_tree, "selection"});
  const std::vector<std::string> person_sel = tk::call_list({person_tree, "selection"});
  if (!anken_sel.empty()) {
    run->selected_item = anken_sel.front();
    run->is_anken_selected = true;
  } else if (!person_sel.empty()) {
    run->selected_item = person_sel.front();
    run->is_anken_selected = false;
  } else {
    app::show_custom_alert(root, "未選択", "まず片側のメールを選択してください。");
    return;
  }
  run->source_side = run->is_anken_selected ? mainwindow::Side::anken : mainwindow::Side::person;
  run->result_side = run->is_anken_selected ? mainwindow::Side::person : mainwindow::Side::anken;
  run->source_tree = tree_of(run->source_side);
  run->result_tree = tree_of(run->result_side);
  run->source_items = tk::tree_children(run->source_tree);
  const app::ClassificationRow* source_row = lists.row_of(run->source_side, run->selected_item);
  run->source_subject = source_row ? source_row->subject : std::string();
  run->path = app::get_classify_csv_path();

  // A fresh flag for this run: a worker of an earlier run keeps its own, set, flag, so
  // clearing this one can never let that worker go on. The earlier run's popup goes with
  // it (its jobs, the closing one included, drop themselves).
  if (matching_._match_cancel) matching_._match_cancel->set();
  app::close_matching_popup(*this);
  matching_._match_cancel = std::make_shared<app::EventFlag>();
  run->cancel = matching_._match_cancel;
  app::show_matching_popup(*this);
  tk::call({"update", "idletasks"});
  if (!_start_matching_worker([this, run] { _run_selected_matching_worker(run); })) {
    // Refused: the program is ending.
    run->cancel->set();
    end_without_result(*this);
  }
}

void MailApp::_run_selected_matching_worker(std::shared_ptr<const SelectedRun> run) {
  // Jobs for the UI thread that only run while this run is still the current one.
  auto ui_for_run = [this, run](std::function<void()> job) {
    _ui([this, run, job = std::move(job)] {
      if (run->stopped() || run->cancel != matching_._match_cancel) return;
      try {
        job();
      } catch (const std::exception& e) {
        platform::console_line(std::string("[ERROR] マッチングに失敗しました: ") + e.what());
        report_failure(*this, e.what());
      }
    });
  };
  try {
    platform::console_line("=== マッチング開始 ===");
    if (run->stopped()) return;

    ui_for_run([this, run] {
      if (!tk::exists(run->source_tree)) return;
      const tk::Obj none(no_tags());
      for (const auto& item : run->source_items) {
        try {
          tk::call({run->source_tree, "item", item, "-tags", none});
        } catch (const tk::TclError&) {
          // deleted by a repaint meanwhile
        }
      }
    });

    if (::access(run->path.c_str(), F_OK) != 0) {
      platform::console_line("メール分類結果CSVが見つかりません。");
      ui_for_run([this] { app::close_matching_popup(*this); });
      return;
    }
    app::ClassificationTable table;
    {
      auto lock = app::csv::lock_classification_files();
      table = app::read_table(run->path);
    }
    std::vector<Row> rows = matching::data_rows(std::move(table.rows));

    const std::string source_type = run->is_anken_selected ? "案件" : "人";
    const std::string result_type = run->is_anken_selected ? "人" : "案件";
    const std::string cutoff = matching::candidate_cutoff(std::chrono::system_clock::now());
    auto sources = std::make_shared<std::vector<Row>>();
    std::vector<Row> targets;
    for (auto& r : rows) {
      if (r.type != source_type && r.type != result_type) continue;
      if (!matching::recent_or_checked(r, cutoff)) continue;
      (r.type == source_type ? *sources : targets).push_back(std::move(r));
    }
    rows.clear();

    const Row* source = nullptr;
    for (const auto& r : *sources) {
      if (r.subject == run->source_subject) {
        source = &r;
        break;
      }
    }
    const matching::SelectedMatcher matcher(matching::make_base(source),
                                            {app::registered_domains, matching::load_domain_settings()});

    ui_for_run([this, run, sources] {
      matching_.last_selected_subject = run->source_subject;
      matching_.last_selected_type = run->is_anken_selected ? "anken" : "person";
      lists.set_selected_side_rows(*sources);
      empty_result_list(*this, *run);
      lists.match_info_map(run->result_side).clear();
      tk::call({run->result_tree, "tag", "configure", "赤", "-foreground", "red"});
      tk::call({run->result_tree, "tag", "configure", "青", "-foreground", "blue"});
      tk::call({run->result_tree, "tag", "configure", "緑", "-foreground", "green"});
      tk::call({run->source_tree, "tag", "configure", "選択元", "-background", "#87CEEB", "-foreground", "white"});
      mark_source(*this, *run);
    });

    bool was_stopped = false;
    auto hits = std::make_shared<std::vector<matching::SelectedMatchHit>>(matching::collect_hits(
        targets, matcher, run->is_anken_selected, [&run] { return run->stopped(); }, was_stopped));
    if (was_stopped) return;
    matching::order_hits(*hits);
    if (run->stopped()) return;

    if (selected_match_hold) selected_match_hold();
    const std::size_t target_count = targets.size();
    ui_for_run([this, run, hits, target_count] { paint(*this, *run, *hits, target_count); });
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    platform::console_line("[ERROR] マッチングに失敗しました: " + reason);
    ui_for_run([this, reason] { report_failure(*this, reason); });
  }
}
