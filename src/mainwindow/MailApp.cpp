#include "mainwindow/MailApp.h"

#include <algorithm>

#include "app/dialogs.h"
#include "app/retention.h"
#include "app/state.h"

MailApp::MailApp(const std::string& root_window)
    : root(root_window), seen_map(app::ensure_seen_map()) {
  tk::call({"wm", "title", root, "Tavirel"});
  close_command_ = tk::Command(tk::make_fn([this] { _on_main_close(); }));
  tk::call({"wm", "protocol", root, "WM_DELETE_WINDOW", close_command_.name()});
  settings_window.reset();
  load_from_csv();
  bool usable = std::any_of(app::ACCOUNTS.begin(), app::ACCOUNTS.end(),
                            [](const accounts::AccountRecord& a) { return !a.email.empty(); });
  if (!usable) {
    app::show_custom_alert(root, "お知らせ", "まずはアカウントを設定してください");
    return;  // no retrieval in this process
  }
  start_auto_update_placeholder();
}

MailApp::~MailApp() {
  // The close box must not name a command that is about to go.
  if (tk::have_interp() && tk::exists(root)) {
    try {
      if (matching_popup && matching_popup->exists()) tk::call({"destroy", matching_popup->path()});
      tk::call({"wm", "protocol", root, "WM_DELETE_WINDOW", ""});
    } catch (const tk::TclError&) {
    }
  }
}

void MailApp::_on_main_close() {
  try {
    cancel_matching();
  } catch (...) {
  }
  try {
    app::_clear_temp_attachment_cache();
  } catch (...) {
  }
  stop_auto_update_placeholder();
  if (tk::exists(root)) tk::call({"destroy", root});
}

void MailApp::_ui(std::function<void()> fn) { tk::post(std::move(fn)); }

void MailApp::_ensure_match_cancel() {
  if (!_match_cancel) _match_cancel = std::make_shared<app::EventFlag>();
}

void MailApp::cancel_matching() {
  _ensure_match_cancel();
  _match_cancel->set();
  try {
    app::close_matching_popup(*this);
  } catch (...) {
  }
}
