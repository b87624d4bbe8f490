#include "compose/compose_window.h"

#include <unistd.h>

#include "app/dialogs.h"
#include "app/paths.h"
#include "compose/form.h"
#include "compose/result_dialogs.h"
#include "platform/console.h"
#include "platform/path.h"
#include "preview/window.h"
#include "tk/photo.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace compose {

std::function<std::vector<std::string>(const std::string& parent)> choose_files = [](const std::string& parent) {
  return tk::call_list(
      {"tk_getOpenFile", "-parent", parent, "-title", "添付ファイルを選択", "-multiple", 1});
};
SendOptions window_send_options;

namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 560;

tk::Obj pair(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

bool file_exists(const std::string& path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string _get_hdr(const std::string& widget, const std::string& var) {
  if (!var.empty()) {
    try {
      return tk::call({"set", var});
    } catch (const tk::TclError&) {
      // No such variable (any more): the widget tells.
    }
  }
  if (!widget.empty()) {
    try {
      return tk::call({widget, "get"});
    } catch (const tk::TclError&) {
      // Not an entry: a label's text, then.
    }
    try {
      return tk::cget(widget, "-text");
    } catch (const tk::TclError&) {
      // Neither: nothing to read.
    }
  }
  return {};
}

SourceValues read_source(MailApp& app, const ComposeSource& src, bool forward) {
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"_sm_from", &src._sm_from},
                                    {"_sm_to", &src._sm_to},
                                    {"_sm_title", &src._sm_title},
                                    {"_sm_body", &src._sm_body}}) {
    if (value->empty()) throw std::runtime_error(std::string("the mail window has no ") + name);
  }
  SourceValues v;
  v.from = _get_hdr(src._sm_from, src._sm_from_var);
  v.to = _get_hdr(src._sm_to, src._sm_to_var);
  v.subject = tk::cget(src._sm_title, "-text");
  v.body = tk::get_text(src._sm_body);
  if (forward && src._sm_eml_path && !src._sm_eml_path->empty() && file_exists(*src._sm_eml_path)) {
    try {
      const auto& names = app.preview_state()._eml_attach_name_map;
      for (const std::string& path : app._extract_attachments_from_eml(*src._sm_eml_path)) {
        auto it = names.find(path);
        std::string name = it != names.end() && !it->second.empty() ? it->second : platform::path::basename(path);
        v.attachments.push_back({path, name});
      }
    } catch (const std::exception&) {
      v.attachments.clear();
    }
  }
  return v;
}

ComposeWindow::ComposeWindow(MailApp& app, accounts::AccountList accts, bool forward, bool from_preview,
                             std::function<void()> closed)
    : app_(app), forward_(forward), from_preview_(from_preview), accounts(std::move(accts)),
      on_closed(std::move(closed)) {}

void ComposeWindow::build_frame() {
  dlg = tk::new_path(app_.root, "compose");
  tk::call({"toplevel", dlg});
  tk::call({"wm", "title", dlg, forward_ ? "転送（この画面から送信）" : "返信（この画面から送信）"});
  tk::call({"wm", "transient", dlg, app_.root});
  try {
    ico = app::resource_path(app::ICON_NAME);
  } catch (const std::exception&) {
    ico.clear();
  }
  tk::set_icon_if_present(dlg, ico);
  tk::call({"update", "idletasks"});
  auto winfo = [](const char* what, const std::string& w) {
    return static_cast<int>(tk::call_int({"winfo", what, w}));
  };
  auto [x, y] = centred_position(winfo("rootx", app_.root), winfo("rooty", app_.root), winfo("width", app_.root),
                                 winfo("height", app_.root), kWidth, kHeight);
  tk::call({"wm", "geometry", dlg, tk::geometry(kWidth, kHeight, x, y)});
  for (int r = 0; r <= 7; ++r) tk::call({"grid", "rowconfigure", dlg, r, "-weight", 0});
  tk::call({"grid", "rowconfigure", dlg, 8, "-weight", 1});
  tk::call({"grid", "columnconfigure", dlg, 1, "-weight", 1});

  // Variables live as long as the window.
  from_var = tk::WindowVar(dlg, "compose_from").name();
  to_var = tk::WindowVar(dlg, "compose_to").name();
  sj_var = tk::WindowVar(dlg, "compose_subject").name();
  smtp_host_var = tk::WindowVar(dlg, "compose_smtp").name();
  smtp_mode_var = tk::WindowVar(dlg, "compose_mode").name();
  ssl_verify_var = BoolVar(tk::WindowVar(dlg, "compose_verify").name(), true);
}

void ComposeWindow::build_contents(const SourceValues& src) {
  auto self = shared_from_this();
  source_from_ = src.from;
  from_choices = compose::from_choices(accounts);
  reply_attachments = forward_ ? src.attachments : std::vector<Attachment>{};

  top_ops = dlg + ".top_ops";
  tk::call({"ttk::frame", top_ops});
  tk::call({"grid", top_ops, "-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-padx", 10, "-pady",
            pair(10, 6)});
  tk::call({"ttk::button", top_ops + ".send", "-text", "送信", "-command", tk::command(dlg, [self] { self->_smtp_send(); })});
  tk::call({"grid", top_ops + ".send", "-row", 0, "-column", 0, "-padx", 4});
  tk::call({"ttk::button", top_ops + ".attach", "-text", "添付を追加", "-command",
            tk::command(dlg, [self] { self->_add_attach(); })});
  tk::call({"grid", top_ops + ".attach", "-row", 0, "-column", 1, "-padx", 8});
  tk::call({"ttk::button", top_ops + ".close", "-text", "閉じる", "-command",
            tk::command(dlg, [self] { self->_do_close(); })});
  tk::call({"grid", top_ops + ".close", "-row", 0, "-column", 99, "-padx", 4, "-sticky", "e"});
  tk::call({"grid", "columnconfigure", top_ops, 10, "-weight", 1});

  auto row = [&](int r, const std::string& label, const std::string& name, const std::string& field_sticky) {
    tk::call({"ttk::label", dlg + "." + name + "_label", "-text", label});
    tk::call({"grid", dlg + "." + name + "_label", "-row", r, "-column", 0, "-sticky", "w", "-padx", pair(10, 6),
              "-pady", 4});
    tk::call({"grid", dlg + "." + name, "-row", r, "-column", 1, "-sticky", field_sticky, "-padx", pair(0, 10),
              "-pady", 4});
  };

  const std::string default_from = _pick_default_from();
  tk::call({"set", from_var, default_from});
  from_cb = dlg + ".from";
  tk::call({"ttk::combobox", from_cb, "-textvariable", from_var, "-state", "readonly", "-values",
            tk::Obj(from_choices)});
  row(1, "From", "from", "ew");
  tk::bind(from_cb, "<<ComboboxSelected>>", [self] { self->_on_from_change(); });

  tk::call({"set", to_var, initial_to(forward_, src.from, src.to)});
  tk::call({"ttk::entry", dlg + ".to", "-textvariable", to_var});
  row(2, "To", "to", "ew");

  tk::call({"set", sj_var, initial_subject(forward_, src.subject)});
  tk::call({"ttk::entry", dlg + ".subject", "-textvariable", sj_var});
  row(3, "Subject", "subject", "ew");

  auto [host, mode] = _load_pref_for(default_from);
  tk::call({"set", smtp_host_var, host});
  tk::call({"ttk::entry", dlg + ".smtp", "-textvariable", smtp_host_var});
  row(4, "SMTP", "smtp", "ew");

  tk::call({"set", smtp_mode_var, mode});
  tk::call({"ttk::combobox", dlg + ".mode", "-textvariable", smtp_mode_var, "-state", "readonly", "-width", 12,
            "-values", tk::Obj(std::vector<std::string>{"自動", "STARTTLS", "SSL/TLS", "なし"})});
  row(5, "方式", "mode", "w");

  // Every window starts with the check on; unticking it is this window's choice alone.
  ssl_verify_var.set(true);
  app_.compose_.ssl_verify_var = ssl_verify_var;
  tk::call({"ttk::checkbutton", dlg + ".verify", "-text", "SSL 証明書を検証する（推奨）", "-variable",
            ssl_verify_var.name()});
  tk::call({"grid", dlg + ".verify", "-row", 6, "-column", 1, "-sticky", "w", "-padx", pair(0, 10), "-pady",
            pair(0, 4)});

  attach_frame = dlg + ".attach_frame";
  tk::call({"ttk::frame", attach_frame});
  tk::call({"grid", attach_frame, "-row", 7, "-column", 0, "-columnspan", 2, "-sticky", "ew", "-padx", 10, "-pady",
            pair(0, 6)});
  tk::call({"grid", "columnconfigure", attach_frame, 0, "-weight", 1});
  lane = attach_frame + ".lane";
  tk::call({"ttk::frame", lane});
  tk::call({"grid", lane, "-row", 0, "-column", 0, "-sticky", "w"});

  body = dlg + ".body";
  tk::call({"text", body, "-wrap", "word", "-height", 10});
  tk::call({"grid", body, "-row", 8, "-column", 0, "-columnspan", 2, "-sticky", "nsew", "-padx", 10, "-pady",
            pair(0, 10)});

  _refresh_lane();
  // Tk's text widget draws a CR as a box; the send turns every line break into CR LF anyway.
  std::string shown = quotation(src.from, src.to, src.subject, src.body);
  std::erase(shown, '\r');
  tk::call({body, "insert", "1.0", shown});
}

void ComposeWindow::show() {
  auto self = shared_from_this();
  tk::call({"wm", "protocol", dlg, "WM_DELETE_WINDOW", tk::command(dlg, [self] { self->_do_close(); })});
  tk::call({"wm", "deiconify", dlg});
  // Raised before its geometry is in place, Tk would map it at the corner of the screen.
  tk::call({"update", "idletasks"});
  tk::call({"raise", dlg});
}

void ComposeWindow::destroy() noexcept {
  try {
    if (!dlg.empty() && tk::exists(dlg)) tk::call({"destroy", dlg});
  } catch (...) {
    // Called while a failure is handled: that one is what the caller reports.
  }
}

std::string ComposeWindow::var_value(const std::string& var) const {
  try {
    return tk::call({"set", var});
  } catch (const tk::TclError&) {
    return {};
  }
}

std::string ComposeWindow::_pick_default_from() const { return pick_default_from(from_choices, source_from_); }

std::pair<std::string, std::string> ComposeWindow::_load_pref_for(const std::string& addr) const {
  return load_pref_for(addr);
}

void ComposeWindow::_on_from_change() {
  auto [host, mode] = _load_pref_for(var_value(from_var));
  tk::call({"set", smtp_host_var, host});
  tk::call({"set", smtp_mode_var, mode});
}

void ComposeWindow::_refresh_lane() {
  if (!tk::exists(lane)) return;
  for (const std::string& c : tk::children(lane)) tk::call({"destroy", c});
  if (from_preview_) {
    if (reply_attachments.empty()) {
      tk::call({"grid", "remove", attach_frame});
      return;
    }
    tk::call({"grid", attach_frame});
  }
  auto self = shared_from_this();
  for (std::size_t i = 0; i < reply_attachments.size(); ++i) {
    const Attachment a = reply_attachments[i];
    const std::string file_btn = lane + ".file" + std::to_string(i);
    const std::string remove_btn = lane + ".remove" + std::to_string(i);
    tk::call({"ttk::button", file_btn, "-text", a.name});
    // The preview's opener: a file that would run code is opened only once the user agrees.
    tk::call({file_btn, "configure", "-command", tk::command(file_btn, [a, parent = dlg] {
                preview::open_attachment(platform::path::absolute(a.path), parent);
              })});
    tk::call({"grid", file_btn, "-row", 0, "-column", static_cast<int>(2 * i), "-padx", pair(0, 4)});
    tk::call({"ttk::button", remove_btn, "-text", "×", "-width", 2});
    tk::call({remove_btn, "configure", "-command", tk::command(remove_btn, [self, a] {
                auto& list = self->reply_attachments;
                for (auto it = list.begin(); it != list.end(); ++it) {
                  if (it->path == a.path && it->name == a.name) {
                    list.erase(it);
                    break;
                  }
                }
                // Redrawn after this button's own command has returned.
                tk::after(0, [self] { self->_refresh_lane(); });
              })});
    tk::call({"grid", remove_btn, "-row", 0, "-column", static_cast<int>(2 * i + 1), "-padx", pair(0, 8)});
  }
}

void ComposeWindow::_add_attach() {
  std::vector<std::string> chosen;
  try {
    chosen = choose_files(dlg);
  } catch (const std::exception&) {
    // No file dialog to be had: nothing chosen.
  }
  add_files(chosen);
}

void ComposeWindow::add_files(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (p.empty() || !file_exists(p)) continue;
    bool listed = false;
    for (const Attachment& a : reply_attachments) listed = listed || a.path == p;
    if (!listed) reply_attachments.push_back({p, platform::path::basename(p)});
  }
  _refresh_lane();
}

void ComposeWindow::_invoke_closed() {
  if (_closed_once) return;
  _closed_once = true;
  if (on_closed) {
    try {
      tk::after(0, on_closed);
    } catch (...) {
      // No interpreter any more: the program is ending, no one to tell.
    }
  }
}

void ComposeWindow::_do_close() {
  std::exception_ptr failure;
  try {
    if (tk::exists(dlg)) tk::call({"destroy", dlg});
  } catch (...) {
    failure = std::current_exception();
  }
  _invoke_closed();
  if (failure) std::rethrow_exception(failure);
}

void ComposeWindow::_show_error(const std::string& title, const std::string& short_msg,
                                const std::string& details_text) {
  show_error_dialog(dlg, ico, title, short_msg, details_text);
}

void ComposeWindow::_show_ok(const std::string& title, const std::string& message) {
  show_ok_dialog(dlg, ico, title, message);
}

void ComposeWindow::_smtp_send() {
  auto self = shared_from_this();  // the window may close while this runs
  try {
    SendForm form;
    form.sender = var_value(from_var);
    form.to = var_value(to_var);
    form.subject = var_value(sj_var);
    form.text = tk::get_text(body);
    form.host = var_value(smtp_host_var);
    form.mode = var_value(smtp_mode_var);
    try {
      form.verify = tk::call_bool({"set", ssl_verify_var.name()});
    } catch (const tk::TclError&) {
      form.verify = true;
    }
    form.attachments = reply_attachments;

    // The send blocks this thread: show that it is working.
    tk::call({dlg, "configure", "-cursor", "watch"});
    tk::call({"update", "idletasks"});
    SendReport r = send_form(form, accounts, window_send_options);
    if (tk::exists(dlg)) tk::call({dlg, "configure", "-cursor", ""});

    if (r.problem) {
      _show_error(r.problem->title, r.problem->message, r.problem->details);
      return;
    }
    if (r.outcome.delivery_unknown) {
      show_error_dialog(dlg, ico, kSendUnknownTitle, kSendUnknownMessage, failure_details(r.outcome.tried),
                        kUnknownMark);
      return;
    }
    if (!r.sent()) {
      _show_error("送信失敗", kSendFailedMessage, failure_details(r.outcome.tried));
      return;
    }
    try {
      _show_ok("送信完了", success_text(r.host, r.outcome, r.saved_ok, r.saved_box));
    } catch (const std::exception& e) {
      platform::console_line(std::string("[WARN] 送信完了の表示に失敗: ") + e.what());
    }
    _do_close();
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] 送信処理: ") + e.what());
    try {
      if (tk::exists(dlg)) {
        tk::call({dlg, "configure", "-cursor", ""});
        _show_error("送信失敗", std::string("送信中にエラーが発生しました: ") + e.what());
      }
    } catch (...) {
      // The console line above has told it.
    }
  }
}

}  // namespace compose
