#include "accounts/settings_window.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account_checks.h"
#include "accounts/stores.h"
#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace accounts {

namespace {

const std::vector<std::string> kModes = {"なし", "SSL/TLS", "STARTTLS", "自動"};
constexpr const char* kNoMode = "なし";
constexpr int kWidth = 700;
constexpr int kHeight = 300;
constexpr int kTopmostMs = 300;
constexpr int kButtonPady = 10;

// One row of the grid. The check state and the mode live in Tcl variables of their own,
// named here and never built from data.
struct RowEntries {
  std::string check_var;
  std::string email;
  std::string password;
  std::string server;
  std::string mode_var;
};

// Everything one opening of the window shares.
struct Settings {
  // Tells the main window that this window has gone.
  std::function<void()> forget;
  std::string window;
  std::string canvas;
  std::string scroll_frame;
  std::vector<RowEntries> entry_list;
};

bool checked(const RowEntries& row) {
  try {
    return tk::call_obj({"set", row.check_var}).to_bool();
  } catch (const tk::TclError&) {
    return false;
  }
}

void keep_on_top_briefly(const std::string& window) {
  tk::set_topmost(window, true);
  tk::after(kTopmostMs, [window] {
    tk::unless_gone(window, [&] { tk::set_topmost(window, false); });
  });
}

// Six characters, or as many as the longest mode needs in the list's font ("STARTTLS" is
// eight letters wide in any proportional font).
int mode_list_width(const std::string& combobox) {
  const std::string font = tk::cget(combobox, "-font");
  const auto zero = tk::call_int({"font", "measure", font, "0"});
  long long widest = 0;
  for (const std::string& m : kModes) widest = std::max(widest, tk::call_int({"font", "measure", font, m}));
  return std::max(6, static_cast<int>((widest + zero - 1) / zero));
}

// Appends one row below the last, filled from `acc` when given.
void add_account_row(Settings& s, const AccountRecord* acc = nullptr) {
  const std::size_t i = s.entry_list.size();
  const int grid_row = static_cast<int>(i) + 1;
  const std::string n = std::to_string(i);
  RowEntries row;
  // The row's variables go with the window.
  row.check_var = tk::WindowVar(s.window, "accounts_check", 0).name();
  row.mode_var =
      tk::WindowVar(s.window, "accounts_mode", acc && !acc->ssl_mode.empty() ? acc->ssl_mode : std::string(kNoMode))
          .name();
  row.email = s.scroll_frame + ".email" + n;
  row.password = s.scroll_frame + ".password" + n;
  row.server = s.scroll_frame + ".server" + n;
  const std::string check = s.scroll_frame + ".check" + n;
  const std::string mode = s.scroll_frame + ".mode" + n;

  tk::call({"checkbutton", check, "-variable", row.check_var});
  tk::call({"grid", check, "-row", grid_row, "-column", 0});
  int column = 1;
  for (const std::string* entry : {&row.email, &row.password, &row.server}) {
    std::vector<tk::Obj> argv{"entry", *entry, "-width", 30};
    if (entry == &row.password) {
      argv.emplace_back("-show");
      argv.emplace_back("●");
    }
    tk::call(argv);
    tk::call({"grid", *entry, "-row", grid_row, "-column", column++, "-padx", 5, "-pady", 2});
  }
  if (acc) {
    tk::call({row.email, "insert", "0", acc->email});
    tk::call({row.password, "insert", "0", acc->password});
    tk::call({row.server, "insert", "0", acc->imap_server});
  }
  tk::call({"ttk::combobox", mode, "-textvariable", row.mode_var, "-width", 6, "-values", tk::Obj(kModes),
            "-state", "readonly", "-style", "Custom.TCombobox"});
  tk::call({mode, "configure", "-width", mode_list_width(mode)});
  tk::call({"grid", mode, "-row", grid_row, "-column", 4});
  s.entry_list.push_back(std::move(row));
}

std::vector<RowInput> read_rows(const Settings& s) {
  std::vector<RowInput> rows;
  rows.reserve(s.entry_list.size());
  for (const RowEntries& r : s.entry_list) {
    rows.push_back(RowInput{checked(r), tk::call({r.email, "get"}), tk::call({r.password, "get"}),
                            tk::call({r.server, "get"}), tk::call({"set", r.mode_var})});
  }
  return rows;
}

void on_close(Settings& s) {
  if (s.forget) s.forget();
  if (tk::exists(s.window)) tk::call({"destroy", s.window});
}

void on_frame_configure(const Settings& s) {
  if (!tk::exists(s.canvas)) return;
  tk::Obj region = tk::call_obj({s.canvas, "bbox", "all"});
  tk::call({s.canvas, "configure", "-scrollregion", region});
}

void delete_checked_rows(Settings& s) {
  bool any = false;
  for (const RowEntries& r : s.entry_list) {
    if (!checked(r)) continue;
    any = true;
    tk::call({"set", r.check_var, 0});
    for (const std::string* entry : {&r.email, &r.password, &r.server}) tk::call({*entry, "delete", "0", "end"});
    tk::call({"set", r.mode_var, kNoMode});
  }
  if (!any) app::show_custom_message("クリア対象なし", "✓ チェックされた行がありません。", s.window);
}

void test_checked_connections(Settings& s) {
  const TestOutcome out = test_rows(read_rows(s), imap_login_fn());
  app::show_custom_message(out.title, out.message, s.window);
}

void save_changes(Settings& s) {
  SaveOutcome out = save_rows(read_rows(s), imap_login_fn());
  try {
    save_accounts(out.new_accounts);
  } catch (const std::exception& e) {
    // Nothing was stored: the user is told, the list in memory stays as it was and
    // the rows stay open for another try.
    app::show_custom_message("保存エラー", e.what(), s.window);
    return;
  }
  app::ACCOUNTS = std::move(out.new_accounts);
  app::show_custom_message(out.title, out.message, s.window);
  if (out.close_window && tk::exists(s.window)) tk::call({"destroy", s.window});
}

// 700 x 300, centred; larger where the fonts installed here need more room for the nine
// rows and all four columns (the rows' frame is a canvas item, so the window's own
// requested size does not include it).
void open_at_fitting_size(const Settings& s, const std::string& buttons) {
  tk::call({"update", "idletasks"});
  const int w = std::max<int>(kWidth, static_cast<int>(tk::call_int({"winfo", "reqwidth", s.scroll_frame})));
  const int h = std::max<int>(kHeight, static_cast<int>(tk::call_int({"winfo", "reqheight", s.scroll_frame}) +
                                                         tk::call_int({"winfo", "reqheight", buttons}) + 2 * kButtonPady));
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", s.window}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", s.window}));
  tk::call({"wm", "geometry", s.window, tk::geometry(w, h, tk::floor_div(sw, 2) - w / 2, tk::floor_div(sh, 2) - h / 2)});
}

void build(const std::shared_ptr<Settings>& state, const std::string& parent) {
  Settings& s = *state;
  const std::string& win = s.window;
  tk::call({"raise", win});
  tk::call({"focus", "-force", win});
  keep_on_top_briefly(win);
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", tk::command(win, [state] { on_close(*state); })});

  tk::call({"wm", "title", win, "アカウント設定"});
  tk::call({"wm", "transient", win, parent});
  tk::call({"wm", "minsize", win, kWidth, kHeight});
  tk::set_icon_if_present(win, app::resource_path(app::ICON_NAME));
  tk::call({"grid", "rowconfigure", win, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", win, 0, "-weight", 1});

  s.canvas = win + ".canvas";
  tk::call({"canvas", s.canvas, "-borderwidth", 0, "-height", 100});
  tk::call({"grid", s.canvas, "-row", 0, "-column", 0, "-sticky", "nsew"});
  s.scroll_frame = s.canvas + ".rows";
  tk::call({"frame", s.scroll_frame, "-width", kWidth});
  tk::call({s.canvas, "create", "window", 0, 0, "-window", s.scroll_frame, "-anchor", "nw"});
  tk::bind(s.scroll_frame, "<Configure>", [state] { on_frame_configure(*state); }, {}, win);

  const char* const headers[] = {"✓", "メールアドレス", "パスワード", "IMAPサーバー", "SSL"};
  const tk::Obj header_font = tk::font("Arial", 10, "bold");
  for (int c = 0; c < 5; ++c) {
    const std::string label = s.scroll_frame + ".header" + std::to_string(c);
    tk::call({"label", label, "-text", headers[c], "-font", header_font});
    tk::call({"grid", label, "-row", 0, "-column", c, "-padx", 5, "-pady", 5});
  }

  const AccountList accounts = app::ACCOUNTS;
  for (std::size_t i = 0; i < static_cast<std::size_t>(MAX_ROWS); ++i)
    add_account_row(s, i < accounts.size() ? &accounts[i] : nullptr);

  const std::string buttons = win + ".buttons";
  tk::call({"frame", buttons});
  tk::call({"grid", buttons, "-row", 1, "-column", 0, "-columnspan", 2, "-pady", kButtonPady});
  struct Button {
    const char* name;
    const char* text;
    void (*action)(Settings&);
  };
  const Button defs[] = {{"clear", "✓クリア", delete_checked_rows},
                         {"test", "✓接続テスト", test_checked_connections},
                         {"save", "保存", save_changes}};
  for (const Button& b : defs) {
    const std::string path = buttons + "." + b.name;
    auto action = b.action;
    tk::call({"ttk::button", path, "-text", b.text, "-style", "Custom.TButton", "-command",
              tk::command(win, [state, action] { action(*state); })});
    tk::call({"pack", path, "-side", "left", "-padx", 5});
  }

  open_at_fitting_size(s, buttons);
}

}  // namespace

void open_account_settings(const std::string& parent, MailApp& app) {
  const std::string state = tk::call({"wm", "state", parent});
  if (state == "iconic" || state == "withdrawn") tk::call({"wm", "deiconify", parent});
  tk::call({"raise", parent});
  keep_on_top_briefly(parent);

  if (const auto& open_window = app.accounts_.settings_window; open_window && open_window->exists()) {
    const std::string& open = open_window->path();
    tk::call({"raise", open});
    tk::call({"focus", "-force", open});
    return;
  }

  auto s = std::make_shared<Settings>();
  s->forget = [&app] { app.accounts_.settings_window.reset(); };
  s->window = tk::new_path(parent, "account_settings");
  tk::call({"toplevel", s->window});
  app.accounts_.settings_window = tk::WindowRef(s->window);
  try {
    build(s, parent);
  } catch (...) {
    // A half-built window would be raised by the next opening instead of a whole one.
    if (tk::exists(s->window)) tk::call({"destroy", s->window});
    app.accounts_.settings_window.reset();
    throw;
  }
}

}  // namespace accounts
