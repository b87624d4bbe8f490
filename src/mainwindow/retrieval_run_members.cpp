// Retrieval runs of the main window: the Update button, the periodic runs and the
// back-file merge after the first of them. Each run is retrieval::fetch_emails on a
// background run of the window; its result comes back to the UI thread as a value, is
// installed there, and every kind of run then ends in finish_run.
#include <algorithm>
#include <atomic>
#include <memory>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "mainwindow/row_lock.h"
#include "retrieval/fetch_emails.h"
#include "retrieval/merge.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/window_kit.h"

namespace {

const char* const kDone = "メールの受信と分類が完了しました。";
const char* const kFailed = "メールの受信と分類に失敗しました。\n";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

accounts::AccountList usable_accounts() {
  accounts::AccountList out;
  for (const auto& a : app::ACCOUNTS)
    if (!a.email.empty()) out.push_back(a);
  return out;
}

void bring_to_front(const std::string& root, const std::function<void(int, std::function<void()>)>& later) {
  tk::call({"wm", "deiconify", root});
  tk::call({"raise", root});
  tk::call({"focus", "-force", root});
  tk::set_topmost(root, true);
  later(1000, [root] {
    if (tk::exists(root)) tk::set_topmost(root, false);
  });
}

// The repaint queued at the end of a run. A selected matching that painted after the run's
// reload keeps its view: repainting the lists under it would leave them whole in its mode.
// Without a view mode the reload has just painted both lists whole from these same rows,
// and a second paint would only redo it.
void repaint_after_run(MailApp& app) {
  const std::optional<std::string>& mode = app.lists.current_display_mode();
  if (!mode || *mode == "ai_match") return;
  app.populate_trees(app.lists.案件リスト(), app.lists.人リスト());
}

}  // namespace

// ---- the receiving popup -------------------------------------------------------------

void MailApp::show_receiving_popup() {
  const std::string win = tk::new_path(root, "receiving");
  tk::call({"toplevel", win});
  tk::call({"wm", "transient", win, root});
  tk::call({"wm", "title", win, "お知らせ"});
  tk::set_icon_if_present(win, app::resource_path(app::ICON_NAME));  // Tk's own icon otherwise
  tk::call({"wm", "resizable", win, 0, 0});
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  tk::call({"wm", "geometry", win, tk::geometry(300, 120, tk::floor_div(sw, 2) - 150, tk::floor_div(sh, 2) - 60)});
  tk::call({"raise", win});
  const std::string label = win + ".text";
  tk::call({"label", label, "-text", "メールを受信、分類中です...\nしばらくお待ちください", "-font",
            tk::font("Meiryo", 11)});
  tk::call({"pack", label, "-expand", 1, "-fill", "both"});
  const std::string bar = win + ".progress";
  tk::call({"ttk::progressbar", bar, "-orient", "horizontal", "-length", 250, "-mode", "determinate", "-style",
            "Custom.Horizontal.TProgressbar", "-maximum", 100, "-value", 0});
  tk::call({"pack", bar, "-pady", tk::list({0, 10})});
  retrieval_.receiving_popup = win;
  retrieval_.progress = bar;
}

// ---- the Update button --------------------------------------------------------------

void MailApp::update_data() {
  if (retrieval_._retrieval_running) return;
  retrieval_._retrieval_running = true;
  disable_all_buttons();
  reset_search_state();
  lists.clear_reasons();
  allowed_accounts = app::ACCOUNTS;
  show_receiving_popup();
  _update_data_worker(retrieval_.progress);
}

void MailApp::start_run(const std::string& bar, std::function<void(retrieval::FetchResult&)> done) {
  // The run holds nothing of the window object: only values and the hand-over, whose
  // calls are dropped once the window is gone.
  auto post = ui_hand_over();
  if (!retrieval_.unrecorded_mails) retrieval_.unrecorded_mails = std::make_shared<retrieval::UnrecordedMails>();
  auto work = [post, bar, done = std::move(done), accounts = allowed_accounts, connect = options.retrieval_connect,
               unrecorded = retrieval_.unrecorded_mails,
               ahead = std::exchange(retrieval_.opened_ahead, nullptr)](const platform::StopToken& stop) {
    retrieval::RunReport report;
    if (!bar.empty())
      // Told for every mail; the window hears only of a new value (at most 91 of them),
      // not thousands of hand-overs and redraws of the same bar.
      report.progress = [post, bar, shown = std::make_shared<std::atomic<int>>(-1)](int value) {
        if (shown->exchange(value) == value) return;
        post([bar, value] {
          if (tk::exists(bar)) tk::call({bar, "configure", "-value", value});
        });
      };
    report.stop_requested = [&stop] { return stop.stop_requested(); };
    retrieval::FetchOptions fetch;
    fetch.connect = connect;
    fetch.unrecorded = unrecorded;
    fetch.opened_ahead = ahead;
    auto result = std::make_shared<retrieval::FetchResult>(retrieval::fetch_emails(!bar.empty(), accounts, fetch, report));
    // The run's mails, parsed and written, are free now: their pages go back here, off
    // the UI thread, instead of staying with the threads' heaps.
    platform::release_free_memory();
    if (result->stopped) return;  // the window is ending: nothing to hand over
    post([done, result] { done(*result); });
  };
  if (!start_worker(platform::AtExit::abandon, std::move(work))) {
    retrieval::FetchResult refused;
    refused.error = "プログラムの終了中です";
    done(refused);
  }
}

void MailApp::install_run_result(retrieval::FetchResult& result) {
  {
    auto rows = mainwindow::lock_rows();
    app::SeenMap& map = app::ensure_seen_map();
    for (const auto& [key, read] : result.seen) map[key] = read;
  }
  // The lists hold this run's rows until the reload that follows every run.
  if (result.rows)
    lists.install_rows(std::move(result.rows->project), std::move(result.rows->person), std::move(result.rows->other));
  else
    lists.install_rows({}, {}, {});
}

void MailApp::_update_data_worker(const std::string& progress_bar) {
  start_run(progress_bar, [this](retrieval::FetchResult& result) { take_run_result(RunKind::update, result); });
}

// ---- periodic retrieval --------------------------------------------------------------

void MailApp::open_first_connection_ahead() {
  const accounts::AccountList first = usable_accounts();
  if (first.empty()) return;
  // A silent server holds only this worker, which the end of the program leaves behind.
  auto ahead = std::make_shared<retrieval::OpenedAhead>(first.front(), options.retrieval_connect);
  if (start_worker(platform::AtExit::abandon, [ahead](const platform::StopToken&) { ahead->open(); }))
    retrieval_.opened_ahead = std::move(ahead);
}

void MailApp::start_auto_update() {
  retrieval_._auto_update_stopped = false;
  retrieval_._auto_update_timer.reset();
  if (usable_accounts().empty()) {
    app::show_custom_alert(root, "お知らせ", "まずはアカウントを設定してください");
    return;
  }
  // start() has just loaded the file: read again only when it changed since.
  const auto loaded = std::exchange(main_window_.loaded_at_start, std::nullopt);
  try {
    if (!loaded || platform::file_stamp(app::get_classify_csv_path()) != loaded) load_from_csv();
  } catch (const std::exception& e) {
    // Told to the user once already by start(); the run then fails with the same reason.
    platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
  }
  retrieval_.first_run = true;
  定期更新処理();
}

void MailApp::arm_auto_update_timer() {
  if (retrieval_._auto_update_stopped) return;
  retrieval_._auto_update_timer =
      later(static_cast<int>(options.auto_update_period.count()), [this] { 定期更新処理(); });
}

void MailApp::定期更新処理() {
  retrieval_._auto_update_timer.reset();
  if (retrieval_._auto_update_stopped) return;
  if (retrieval_._retrieval_running) {
    arm_auto_update_timer();
    return;
  }
  retrieval_._retrieval_running = true;
  if (tk::exists(update_btn)) tk::call({update_btn, "configure", "-state", "disabled"});
  platform::console_line("メール受信と分類処理を実行中...");

  const bool first = retrieval_.first_run;
  if (first) {
    retrieval_.first_run = false;
    disable_all_buttons();
    show_receiving_popup();
    allowed_accounts = usable_accounts();
  } else if (allowed_accounts.empty()) {
    allowed_accounts = usable_accounts();
  }
  const RunKind kind = first ? RunKind::first_periodic : RunKind::later_periodic;
  start_run(first ? retrieval_.progress : std::string(),
            [this, kind](retrieval::FetchResult& result) { take_run_result(kind, result); });
}

// ---- the end of a run ----------------------------------------------------------------

void MailApp::take_run_result(RunKind kind, retrieval::FetchResult& result) {
  install_run_result(result);
  // A closing window ends its periodic retrieval here: nothing further of the run follows.
  if (kind != RunKind::update && retrieval_._auto_update_stopped) return;
  if (result.error) platform::console_line("[受信エラー] " + *result.error);
  RunEnd end{kind, !result.error, result.error};
  // An account that could not be read is a failure the user must hear of, even
  // though the run went on with the others.
  if (!end.failure && !result.failed_accounts.empty()) end.failure = joined(result.failed_accounts);
  if (kind == RunKind::first_periodic && end.fetched) {
    // The back file rebuilds the main file first; the run ends once that is written.
    later(0, [this] {
      try {
        merge_裏更新結果_to_メール分類結果();
      } catch (const std::exception& e) {
        platform::console_line(std::string("[ERROR] Tk: ") + e.what());
      }
    });
    later(0, [this, end] {
      if (!retrieval_._auto_update_stopped) finish_run(end);
    });
    return;
  }
  if (kind == RunKind::update)
    _finish_update_ui(end);
  else
    finish_run(end);
}

void MailApp::finish_run(const RunEnd& end) {
  const bool periodic = end.kind != RunKind::update;
  const bool first_fetched = end.kind == RunKind::first_periodic && end.fetched;
  // An Update run always tells its end; of the periodic runs only the first, when its
  // fetch and its reload went through.
  bool announce = !periodic || first_fetched;
  std::optional<std::string> failure = end.failure;

  // The first run's bar shows its last steps at once: the reload between them takes a while.
  auto show_progress = [this](int value) {
    tk::unless_gone(retrieval_.progress, [&] {
      tk::call({retrieval_.progress, "configure", "-value", value});
      tk::call({"update", "idletasks"});
    });
  };
  if (first_fetched) show_progress(95);
  bool reloaded = true;
  try {
    load_from_csv();
  } catch (const std::exception& e) {
    reloaded = false;
    if (periodic) {
      platform::console_line(std::string("[受信エラー] ") + e.what());
      announce = false;
    } else {
      platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
      if (!failure) failure = std::string("一覧を読み込めません: ") + e.what();
    }
  }
  if (first_fetched && reloaded) {
    if (!retrieval_._cleanup_scheduled) {
      retrieval_._cleanup_scheduled = true;
      later(3000, [this] {
        // The retention takes the retrieval/retention guard for its whole run, so it waits
        // for a retrieval under way and keeps the next one waiting until it is done.
        start_worker(platform::AtExit::abandon, [](const platform::StopToken& stop) {
          app::cleanup_old_eml_files(14, [&stop] { return stop.stop_requested(); });
          platform::release_free_memory();  // what reading both files left free
        });
      });
    }
    show_progress(100);
  }

  if (announce) {
    try {
      bring_to_front(root, [this](int ms, std::function<void()> fn) { later(ms, std::move(fn)); });
    } catch (const std::exception& e) {
      platform::console_line(std::string("[WARN] ") + e.what());  // the root is gone: the program is ending
    }
    later(0, [this] { repaint_after_run(*this); });
  }
  if (end.kind == RunKind::later_periodic) {
    if (tk::exists(update_btn)) tk::call({update_btn, "configure", "-state", "normal"});
  } else {
    close_receiving_popup();
    enable_all_buttons();
  }
  retrieval_._retrieval_running = false;
  if (announce)
    later(0, [this, failure] {
      if (failure)
        app::show_custom_info_popup(root, kFailed + *failure, "エラー");
      else
        app::show_custom_info_popup(root, kDone);
    });
  if (periodic) {
    if (end.fetched && reloaded) platform::console_line("受信が完了しました。");
    arm_auto_update_timer();
  }
}

void MailApp::close_receiving_popup() {
  if (retrieval_.receiving_popup.empty()) return;
  tk::unless_gone(retrieval_.receiving_popup, [this] {
    if (tk::exists(retrieval_.progress)) tk::call({retrieval_.progress, "stop"});
    tk::call({"destroy", retrieval_.receiving_popup});
  });
}

void MailApp::stop_auto_update() {
  retrieval_._auto_update_stopped = true;
  if (retrieval_._auto_update_timer) {
    retrieval_._auto_update_timer->cancel();
    retrieval_._auto_update_timer.reset();
  }
}

// ---- the back-file merge --------------------------------------------------------------

void MailApp::merge_裏更新結果_to_メール分類結果() {
  platform::create_dirs(app::data_dir_checked(), 0700);
  retrieval::merge_back_into_main(app::get_classify_csv_path(), app::back_csv_path());
}

void MailApp::copy_裏更新結果_to_メール分類結果_if_blank() {
  platform::create_dirs(app::data_dir_checked(), 0700);
  retrieval::copy_back_into_main_if_blank(app::get_classify_csv_path(), app::back_csv_path());
}
