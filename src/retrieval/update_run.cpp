// Retrieval runs of the main window: the Update button, the periodic runs and the
// back-file merge after the first of them.
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "retrieval/fetch_emails.h"
#include "retrieval/merge.h"
#include "tk/photo.h"
#include "tk/theme.h"

std::chrono::milliseconds MailApp::auto_update_period{600'000};
accounts::ConnectOptions MailApp::retrieval_connect{};

namespace {

const char* const kDone = "メールの受信と分類が完了しました。";
const char* const kFailed = "メールの受信と分類に失敗しました。\n";

// The run's options: the connections as configured, and every account that fails noted
// in `failed` (written on the run's thread, read on the UI thread after the run's end is
// handed over).
retrieval::FetchOptions run_options(const std::shared_ptr<std::vector<std::string>>& failed) {
  retrieval::FetchOptions options;
  options.connect = MailApp::retrieval_connect;
  options.on_account_failure = [failed](const std::string& line) { failed->push_back(line); };
  return options;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::string error_text(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
  return {};
}

accounts::AccountList usable_accounts() {
  accounts::AccountList out;
  for (const auto& a : app::ACCOUNTS)
    if (!a.email.empty()) out.push_back(a);
  return out;
}

// A run's view of the row lists. The fetch empties and extends "the row lists" through
// its hand-over; those calls work on these instead, so the lists keep what they show
// until the run ends, and the run's lists take their place right before the reload.
struct RunLists {
  std::vector<app::ClassificationRow> anken, person, other;
  bool touched = false;
  void swap_in() {
    std::swap(app::案件リスト, anken);
    std::swap(app::人リスト, person);
    std::swap(app::その他リスト, other);
  }
  void hand_over() {
    if (!touched) return;
    app::案件リスト = std::move(anken);
    app::人リスト = std::move(person);
    app::その他リスト = std::move(other);
  }
};

// The hand-over a fetch gets: every call queued for the UI thread, dropped once the
// window object is gone, run with the run's lists in place of the shown ones.
retrieval::UiHandOver hand_over_for(const std::shared_ptr<bool>& alive, const std::shared_ptr<RunLists>& lists) {
  return [alive, lists](std::function<void()> fn) {
    tk::post([alive, lists, fn = std::move(fn)] {
      if (!*alive) return;
      lists->touched = true;
      lists->swap_in();
      struct Back {
        RunLists& l;
        ~Back() { l.swap_in(); }
      } back{*lists};
      fn();
    });
  };
}

// Queues fn for the UI thread, dropped once the window object is gone.
void post_if_alive(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  tk::post([alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

retrieval::ProgressBar bar_setter(const std::string& bar) {
  return [bar](int value) {
    if (tk::exists(bar)) tk::call({bar, "configure", "-value", value});
  };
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

void MailApp::_update_data_worker(const std::string& progress_bar) {
  // The thread touches nothing of the window object: it has only what it was given.
  auto lists = std::make_shared<RunLists>();
  retrieval::UiHandOver ui = hand_over_for(alive_, lists);
  auto failed = std::make_shared<std::vector<std::string>>();
  std::thread([this, alive = alive_, ui, lists, failed, accounts = allowed_accounts, bar = bar_setter(progress_bar)]() mutable {
    std::exception_ptr failure;
    try {
      retrieval::fetch_emails(ui, true, bar, std::move(accounts), run_options(failed));
    } catch (...) {
      failure = std::current_exception();
    }
    post_if_alive(alive, [this, lists, failure, failed] {
      lists->hand_over();
      _retrieval_error.reset();
      // An account that could not be read is a failure the user must hear of, even
      // though the run went on with the others.
      if (failure) _retrieval_error = error_text(failure);
      else if (!failed->empty()) _retrieval_error = joined(*failed);
      try {
        load_from_csv();
      } catch (const std::exception& e) {
        platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
        if (!_retrieval_error) _retrieval_error = std::string("一覧を読み込めません: ") + e.what();
      }
      _finish_update_ui();
    });
    if (failure) platform::console_line("[受信エラー] " + error_text(failure));
  }).detach();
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
  load_from_csv();
  first_run = true;
  定期更新処理();
}

void MailApp::arm_auto_update_timer() {
  if (_auto_update_stopped) return;
  _auto_update_timer = later(static_cast<int>(auto_update_period.count()), [this] { 定期更新処理(); });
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
  std::string bar;
  if (first) {
    first_run = false;
    disable_all_buttons();
    show_receiving_popup();
    allowed_accounts = usable_accounts();
    bar = progress;
  } else if (allowed_accounts.empty()) {
    allowed_accounts = usable_accounts();
  }
  auto lists = std::make_shared<RunLists>();
  retrieval::UiHandOver ui = hand_over_for(alive_, lists);
  retrieval::ProgressBar setter = first ? bar_setter(bar) : retrieval::ProgressBar{};
  auto failed = std::make_shared<std::vector<std::string>>();
  std::thread([this, alive = alive_, ui, lists, first, failed, accounts = allowed_accounts, setter]() mutable {
    std::exception_ptr failure;
    try {
      retrieval::fetch_emails(ui, false, setter, std::move(accounts), run_options(failed));
    } catch (...) {
      failure = std::current_exception();
    }
    post_if_alive(alive, [this, lists, first, failure, failed] {
      if (_auto_update_stopped) return;
      lists->hand_over();
      if (failure) {
        platform::console_line("[受信エラー] " + error_text(failure));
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
        later(0, [this, failed] { _after_first_fetch(*failed); });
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
  }).detach();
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
      later(3000, [] {
        // The retention takes the retrieval/retention guard for its whole run, so it waits
        // for a retrieval under way and keeps the next one waiting until it is done.
        std::thread([] { app::cleanup_old_eml_files(14); }).detach();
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
  const std::string& dir = app::data_dir_checked();
  platform::create_dirs(dir, 0700);
  retrieval::merge_back_into_main(dir + "/メール分類結果.csv", dir + "/裏更新結果.csv");
}

void MailApp::copy_裏更新結果_to_メール分類結果_if_blank() {
  const std::string& dir = app::data_dir_checked();
  platform::create_dirs(dir, 0700);
  retrieval::copy_back_into_main_if_blank(dir + "/メール分類結果.csv", dir + "/裏更新結果.csv");
}
