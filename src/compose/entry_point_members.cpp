// The ways into the compose window: from a registered mail window (a body
// window or the hidden stand-in of the list selection), and from the preview.
#include "accounts/stores.h"
#include "app/state.h"
#include "compose/compose_window.h"
#include "compose/form.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace {

const char* const kNoAccount = "送信元アカウントがありません。設定から追加してください。";
const char* const kBuildFailed = "返信/転送ダイアログの生成に失敗しました。";

void message_box(const std::string& parent, const std::string& icon, const std::string& title,
                 const std::string& message) {
  try {
    tk::call({"tk_messageBox", "-parent", parent, "-icon", icon, "-title", title, "-message", message});
  } catch (const tk::TclError& e) {
    platform::console_line(std::string("[WARN] メッセージを表示できません: ") + e.what());
  }
}

accounts::AccountList sender_accounts_of(const MailApp& app) {
  return compose::sender_accounts(app.allowed_accounts, app::ACCOUNTS,
                                  [] { return accounts::load_accounts_encrypted(); });
}

const ComposeSource& registered(MailApp& app, const std::string& w) {
  const auto& windows = app.display_state().mail_windows;
  auto it = windows.find(w);
  if (it == windows.end()) throw std::runtime_error("the window " + w + " shows no mail");
  return it->second;
}

}  // namespace

void MailApp::_compose_from_window(const std::string& w, bool forward, std::function<void()> on_closed) {
  accounts::AccountList accounts = sender_accounts_of(*this);
  if (accounts.empty()) {
    message_box(root, "error", "エラー", kNoAccount);
    return;
  }
  const ComposeSource source = registered(*this, w);
  const compose::SourceValues values = compose::read_source(*this, source, forward);
  if (source._is_temp_preview) tk::call({"destroy", source.window});
  auto win = std::make_shared<compose::ComposeWindow>(*this, std::move(accounts), forward, false, std::move(on_closed));
  try {
    win->build_frame();
    win->build_contents(values);
    win->show();
  } catch (...) {
    win->destroy();
    throw;
  }
}

void MailApp::_reply_here(const std::string& w, bool forward) {
  accounts::AccountList accounts = sender_accounts_of(*this);
  if (accounts.empty()) {
    message_box(root, "error", "エラー", kNoAccount);
    return;
  }
  compose::SourceValues values;
  try {
    values = compose::read_source(*this, registered(*this, w), forward);
  } catch (const std::exception& e) {
    message_box(root, "error", "エラー", std::string(kBuildFailed) + "\n" + e.what());
    return;
  }
  tk::call_unless_gone(w, {"wm", "withdraw", w});
  auto win = std::make_shared<compose::ComposeWindow>(*this, std::move(accounts), forward, true, nullptr);
  try {
    win->build_frame();
    win->build_contents(values);
  } catch (const std::exception& e) {
    // Nothing half-built stays, and the mail is shown again.
    win->destroy();
    tk::unless_gone(w, [&] {
      tk::call({"wm", "deiconify", w});
      tk::call({"raise", w});
    });
    message_box(root, "error", "エラー", std::string(kBuildFailed) + "\n" + e.what());
    return;
  }
  tk::call({"destroy", w});
  win->show();
}

void MailApp::_reply_bridge(bool fwd, const std::string& w) {
  if (!w.empty() && tk::exists(w)) {
    try {
      _compose_from_window(w, fwd);
    } catch (const std::exception& e) {
      // Said plainly, rather than composing from whatever the lists hold.
      message_box(root, "error", "エラー", std::string(kBuildFailed) + "\n" + e.what());
    }
    return;
  }
  try {
    _compose_from_selection(fwd);
  } catch (const std::exception& e) {
    message_box(root, "error", "エラー", std::string(kBuildFailed) + "\n" + e.what());
  }
}

void MailApp::_compose_from_selection(bool forward) {
  std::string tree;
  try {
    if (!person_tree.empty() && tk::exists(person_tree) && !tk::call_list({person_tree, "selection"}).empty())
      tree = person_tree;
    else if (!anken_tree.empty() && tk::exists(anken_tree) && !tk::call_list({anken_tree, "selection"}).empty())
      tree = anken_tree;
  } catch (const std::exception&) {
    tree.clear();
  }
  if (tree.empty()) {
    message_box(root, "info", "操作", "メールを1件選択してください。");
    return;
  }
  std::string subject;
  tk::unless_gone(tree, [&] {
    const std::string item = tk::call_list({tree, "selection"}).front();
    const std::optional<mainwindow::Side> side = side_of(tree);
    if (const app::ClassificationRow* row = side ? lists.row_of(*side, item) : nullptr) subject = row->subject;
  });
  std::string body_text;
  try {
    const std::string role = tree == person_tree ? "person" : "anken";
    auto it = body_windows.find(role);
    if (it != body_windows.end() && !it->second.second.empty()) body_text = tk::get_text(it->second.second);
  } catch (const std::exception&) {
    body_text.clear();
  }
  _compose_from_temp_preview(subject, body_text, forward);
}

void MailApp::_compose_from_temp_preview(const std::string& subject, const std::string& body_text, bool forward) {
  const std::string w = tk::new_path(root, "compose_source");
  tk::call({"toplevel", w});
  tk::call({"wm", "withdraw", w});
  // Whatever happens below, the stand-in does not outlive this call.
  struct Cleanup {
    std::string w;
    ~Cleanup() {
      try {
        tk::call({"destroy", w});
      } catch (...) {
        // Runs while unwinding too: nothing may leave it.
      }
    }
  } cleanup{w};

  ComposeSource src;
  src.window = w;
  src._sm_title = w + ".title";
  tk::call({"ttk::label", src._sm_title, "-text", subject});
  src._sm_body = w + ".body";
  tk::call({"text", src._sm_body});
  tk::call({src._sm_body, "insert", "1.0", body_text});
  src._sm_from_var = tk::WindowVar(w, "compose_source_from").name();
  src._sm_to_var = tk::WindowVar(w, "compose_source_to").name();
  src._sm_from = w + ".from";
  tk::call({"ttk::entry", src._sm_from, "-textvariable", src._sm_from_var});
  src._sm_to = w + ".to";
  tk::call({"ttk::entry", src._sm_to, "-textvariable", src._sm_to_var});
  src._sm_eml_path = std::string();
  src._is_temp_preview = true;
  _register_mail_window(src);

  _compose_from_window(w, forward);
}
