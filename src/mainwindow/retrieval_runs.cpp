// Retrieval runs of the main window: the Update button, the periodic runs and the
// back-file merge after the first of them. Each run is retrieval::fetch_emails on a
// background run of the window; its result comes back to the UI thread as a value and
// is installed there.
#include <unistd.h>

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

}  // namespace

// ---- the receiving popup -------------------------------------------------------------

void MailApp::show_receiving_popup() {
  const std::string win = tk::new_path(root, "receiving");
  tk::call({"toplevel", win});
  tk::call({"wm", "transient", win, root});
  tk::call({"wm", "title", win, "お知らせ"});
  const std::string icon = app::resource_path(app::ICON_NAME);
  if (::access(icon.c_str(), F_OK) == 0) {
    try {
      tk::set_icon(win, icon);
    } catch (const std::exception&) {
    }
  }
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
  receiving_popup = win;
  progress = bar;
}

// ---- the Update button --------------------------------------------------------------

void MailApp::update_data() {
  if (_retrieval_running) return;
  _retrieval_running = true;
  disable_all_buttons();
  reset_search_state();
  match_info_map_anken.clear();
  match_info_map_person.clear();
  allowed_accounts = app::ACCOUNTS;
  show_receiving_popup();
  _update_data_worker(progress);
}

void MailApp::start_run(const std::string& bar, std::function<void(retrieval::FetchResult&)> done) {
  // The run holds nothing of the window object: only values and the hand-over, whose
  // calls are dropped once the window is gone.
  auto post = ui_hand_over();
  if (!unrecorded_mails) unrecorded_mails = std::make_shared<retrieval::UnrecordedMails>();
  auto work = [post, bar, done = std::move(done), accounts = allowed_accounts, connect = options.retrieval_connect,
               unrecorded = unrecorded_mails](const platform::StopToken& stop) {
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
  auto rows = mainwindow::lock_rows();
  app::SeenMap& map = app::ensure_seen_map();
  for (const auto& [key, read] : result.seen) map[key] = read;
  // The lists hold this run's rows until the reload that follows every run.
  filtered_rows.keep_rows_of(app::人リスト);
  filtered_rows.keep_rows_of(app::案件リスト);
  if (result.rows) {
    app::人リスト = std::move(result.rows->person);
    app::案件リスト = std::move(result.rows->project);
    app::その他リスト = std::move(result.rows->other);
  } else {
    app::人リスト.clear();
    app::案件リスト.clear();
    app::その他リスト.clear();
  }
}

void MailApp::_update_data_worker(const std::string& progress_bar) {
  start_run(progress_bar, [this](retrieval::FetchResult& result) {
    if (result.error) platform::console_line("[受信エラー] " + *result.error);
    install_run_result(result);
    _retrieval_error.reset();
    // An account that could not be read is a failure the user must hear of, even
    // though the run went on with the others.
    if (result.error)
      _retrieval_error = *result.error;
    else if (!result.failed_accounts.empty())
      _retrieval_error = joined(result.failed_accounts);
    try {
      load_from_csv();
    } catch (const std::exception& e) {
      platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
      if (!_retrieval_error) _retrieval_error = std::string("一覧を読み込めません: ") + e.what();
    }
    _finish_update_ui();
  });
}

void MailApp::_finish_update_ui() {
  try {
    if (tk::exists(progress)) tk::call({progress, "stop"});
    if (!receiving_popup.empty() && tk::exists(receiving_popup)) tk::call({"destroy", receiving_popup});
  } catch (const std::exception& e) {
    platform::console_line(std::string("[WARN] ") + e.what());
  }
  enable_all_buttons();
  _retrieval_running = false;
  const std::optional<std::string> failure = _retrieval_error;
  _retrieval_error.reset();
  try {
    bring_to_front(root, [this](int ms, std::function<void()> fn) { later(ms, std::move(fn)); });
  } catch (const std::exception& e) {
    platform::console_line(std::string("[WARN] ") + e.what());
  }
  later(0, [this] { populate_trees(app::案件リスト, app::人リスト); });
  later(0, [this, failure] {
    if (failure)
      app::show_custom_info_popup(root, kFailed + *failure, "エラー");
    else
      app::show_custom_info_popup(root, kDone);
  });
}

// ---- periodic retrieval --------------------------------------------------------------

void MailApp::start_auto_update() {
  _auto_update_stopped = false;
  _auto_update_timer.reset();
  if (usable_accounts().empty()) {
    app::show_custom_alert(root, "お知らせ", "まずはアカウントを設定してください");
    return;
  }
  try {
    load_from_csv();
  } catch (const std::exception& e) {
    // Told to the user once already by start(); the run then fails with the same reason.
    platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
  }
  first_run = true;
  定期更新処理();
}

void MailApp::arm_auto_update_timer() {
  if (_auto_update_stopped) return;
  _auto_update_timer = later(static_cast<int>(options.auto_update_period.count()), [this] { 定期更新処理(); });
}

void MailApp::end_periodic_run() {
  if (tk::exists(update_btn)) tk::call({update_btn, "configure", "-state", "normal"});
  _retrieval_running = false;
  arm_auto_update_timer();
}

void MailApp::定期更新処理() {
  _auto_update_timer.reset();
  if (_auto_update_stopped) return;
  if (_retrieval_running) {
    arm_auto_update_timer();
    return;
  }
  _retrieval_running = true;
  if (tk::exists(update_btn)) tk::call({update_btn, "configure", "-state", "disabled"});
  platform::console_line("メール受信と分類処理を実行中...");

  const bool first = first_run;
  if (first) {
    first_run = false;
    disable_all_buttons();
    show_receiving_popup();
    allowed_accounts = usable_accounts();
  } else if (allowed_accounts.empty()) {
    allowed_accounts = usable_accounts();
  }
  start_run(first ? progress : std::string(), [this, first](retrieval::FetchResult& result) {
    install_run_result(result);
    if (_auto_update_stopped) return;
    if (result.error) {
      platform::console_line("[受信エラー] " + *result.error);
      if (first) {
        try {
          if (!receiving_popup.empty() && tk::exists(receiving_popup)) tk::call({"destroy", receiving_popup});
        } catch (const std::exception&) {
        }
        enable_all_buttons();
      }
      try {
        load_from_csv();
      } catch (const std::exception& e) {
        platform::console_line(std::string("[受信エラー] ") + e.what());
      }
      end_periodic_run();
    } else if (first) {
      later(0, [this] {
        try {
          merge_裏更新結果_to_メール分類結果();
        } catch (const std::exception& e) {
          platform::console_line(std::string("[ERROR] Tk: ") + e.what());
        }
      });
      later(0, [this, failed = result.failed_accounts] { _after_first_fetch(failed); });
    } else {
      try {
        load_from_csv();
        platform::console_line("受信が完了しました。");
      } catch (const std::exception& e) {
        platform::console_line(std::string("[受信エラー] ") + e.what());
      }
      end_periodic_run();
    }
  });
}

void MailApp::_after_first_fetch(const std::vector<std::string>& failed_accounts) {
  if (_auto_update_stopped) return;
  bool reloaded = false;
  try {
    if (tk::exists(progress)) {
      tk::call({progress, "configure", "-value", 95});
      tk::call({"update", "idletasks"});
    }
    reloaded = true;  // a failed reload is not repeated
    load_from_csv();
    if (!_cleanup_scheduled) {
      _cleanup_scheduled = true;
      later(3000, [this] {
        // The retention takes the retrieval/retention guard for its whole run, so it waits
        // for a retrieval under way and keeps the next one waiting until it is done.
        start_worker(platform::AtExit::abandon, [](const platform::StopToken& stop) {
          app::cleanup_old_eml_files(14, [&stop] { return stop.stop_requested(); });
          platform::release_free_memory();  // what reading both files left free
        });
      });
    }
    if (tk::exists(progress)) {
      tk::call({progress, "configure", "-value", 100});
      tk::call({"update", "idletasks"});
    }
    bring_to_front(root, [this](int ms, std::function<void()> fn) { later(ms, std::move(fn)); });
    later(0, [this] { populate_trees(app::案件リスト, app::人リスト); });
    if (!receiving_popup.empty() && tk::exists(receiving_popup)) tk::call({"destroy", receiving_popup});
    enable_all_buttons();
    if (failed_accounts.empty())
      later(0, [this] { app::show_custom_info_popup(root, kDone); });
    else
      later(0, [this, text = joined(failed_accounts)] { app::show_custom_info_popup(root, kFailed + text, "エラー"); });
    platform::console_line("受信が完了しました。");
  } catch (const std::exception& e) {
    platform::console_line(std::string("[受信エラー] ") + e.what());
    try {
      if (!receiving_popup.empty() && tk::exists(receiving_popup)) tk::call({"destroy", receiving_popup});
    } catch (const std::exception&) {
    }
    enable_all_buttons();
    if (!reloaded) {
      try {
        load_from_csv();
      } catch (const std::exception& e2) {
        platform::console_line(std::string("[受信エラー] ") + e2.what());
      }
    }
  }
  end_periodic_run();
}

void MailApp::stop_auto_update() {
  _auto_update_stopped = true;
  if (_auto_update_timer) {
    _auto_update_timer->cancel();
    _auto_update_timer.reset();
  }
}

// ---- the back-file merge --------------------------------------------------------------

void MailApp::merge_裏更新結果_to_メール分類結果() {
  platform::create_dirs(app::data_dir_checked(), 0700);
  retrieval::merge_back_into_main(app::main_csv_path(), app::back_csv_path());
}

void MailApp::copy_裏更新結果_to_メール分類結果_if_blank() {
  platform::create_dirs(app::data_dir_checked(), 0700);
  retrieval::copy_back_into_main_if_blank(app::main_csv_path(), app::back_csv_path());
}
