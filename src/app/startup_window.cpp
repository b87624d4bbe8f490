#include "app/startup.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace app {

namespace {

// The window run_startup was given, and whether launch_app has started it.
MailApp* g_window = nullptr;
bool g_launched = false;

const char* const kNotice =
    "このツールは自己責任で使用してください。\n\n"
    "一部ウイルス対策ソフトで誤検出される場合がありますが、\n"
    "自己署名済みの安全なファイルです。\n\n"
    "本ツールはメールの受信専用となります\n\n"
    "SSL証明書の認証を無効にして利用する場合には、\n"
    "セキュリティリスクを十分に理解したうえでご使用ください。\n\n"
    "初回起動時はアカウントを設定してください。\n"
    "メール件数が多い場合、受信に時間がかかります。";

bool key_notice_shown = false;

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void style(const std::string& name, std::vector<tk::Obj> options) {
  std::vector<tk::Obj> argv{"ttk::style", "configure", name};
  for (auto& o : options) argv.push_back(std::move(o));
  tk::call(argv);
}

tk::Obj pair(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

void destroy_root_in_order(const char* line) {
  platform::console_line(line);
  if (tk::exists(root)) tk::call({"destroy", root});
}

}  // namespace

std::string icon_path() { return resource_path(ICON_NAME); }

std::string key_replaced_message(const std::string& kept_as) {
  return "鍵ファイル（secret.key）が壊れていたため、新しい鍵を作成しました。\n"
         "元のファイルは " + kept_as + " として残してあります。\n\n"
         "保存されていたアカウント設定と送信設定は読み込めなくなりました。\n"
         "お手数ですが、アカウントを設定し直してください。";
}

void setup_named_styles() {
  style("Custom.TCombobox", {"-font", tk::font("Meiryo UI", 8), "-padding", pair(1, 1)});
  std::vector<tk::Obj> button{"-font", tk::font("Meiryo UI", 9), "-foreground", "black",
                              "-background", "white", "-bordercolor", "#A0A0A0",
                              "-borderwidth", 1, "-relief", "solid", "-focusthickness", 1,
                              "-focuscolor", "#A0A0A0", "-padding", pair(4, 2),
                              "-anchor", "center", "-borderradius", 8};
  style("TButton", button);
  style("Custom.TButton", button);
  style("Treeview", {"-background", "#f8f8f8", "-fieldbackground", "#f8f8f8", "-foreground",
                     "#111111", "-font", tk::font("Meiryo UI", 9), "-relief", "flat",
                     "-borderwidth", 0, "-rowheight", 28});
  tk::call({"ttk::style", "map", "Treeview", "-background",
            std::vector<std::string>{"selected", "#D0E7FF"}, "-foreground",
            std::vector<std::string>{"selected", "#000000"}});
  style("Custom.Horizontal.TProgressbar",
        {"-troughcolor", "#f0f0f0", "-background", "#0078D7", "-bordercolor", "#A0A0A0",
         "-borderwidth", 1, "-relief", "solid", "-thickness", 12});
  style("Treeview.Heading", {"-background", "#e0e0e0", "-foreground", "#000000", "-font",
                             tk::font("Meiryo UI", 10, "bold")});
}

void on_closing() { destroy_root_in_order("[終了処理] ウィンドウが閉じられたため終了します"); }

void create_root() {
  tk::configure_named_fonts();
  tk::use_litera_theme();
  tk::call({"wm", "protocol", root, "WM_DELETE_WINDOW", tk::command(root, [] { on_closing(); })});
  setup_named_styles();
  tk::set_icon_if_present(root, icon_path());
  tk::call({"wm", "withdraw", root});
}

void show_startup_warning(const std::string& root_window, std::function<void()> on_ok_callback) {
  std::string win = tk::new_path(root_window, "notice");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, "利用上のご注意"});
  tk::set_topmost(win, true);
  tk::call({"wm", "resizable", win, 0, 0});
  tk::call({win, "configure", "-background", "white"});
  tk::call({"wm", "geometry", win, "500x500"});
  tk::call({"raise", win});
  tk::call({"focus", "-force", win});

  tk::set_icon_if_present(win, icon_path());

  std::string picture = resource_path("keikoku.png");
  std::string pic = win + ".picture";
  if (file_exists(picture)) {
    try {
      std::string img = tk::load_scaled_photo(picture, 80, 80, tk::Filter::lanczos3, win);
      tk::call({"label", pic, "-image", img, "-background", "white", "-borderwidth", 0});
      tk::call({"pack", pic, "-pady", pair(10, 0)});
    } catch (const std::exception& e) {
      platform::console_line(std::string("[画像読み込みエラー] ") + e.what());
    }
  } else {
    tk::call({"label", pic, "-text", "⚠️", "-font", tk::font("Segoe UI Emoji", 40), "-background",
              "white"});
    tk::call({"pack", pic, "-pady", pair(10, 0)});
  }

  std::string frame = win + ".body";
  tk::call({"frame", frame, "-background", "white"});
  tk::call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", 20, "-pady", pair(0, 10)});
  std::string text = frame + ".text";
  tk::call({"label", text, "-text", kNotice, "-font", tk::font("Meiryo", 11, "bold"),
            "-wraplength", 460, "-justify", "center", "-foreground", "black", "-background",
            "white"});
  tk::call({"pack", text, "-fill", "both", "-expand", 1});

  auto callback = std::make_shared<std::function<void()>>(std::move(on_ok_callback));
  auto on_ok = [win, callback] {
    if (!tk::exists(win)) return;
    tk::call({"destroy", win});
    if (*callback) (*callback)();
  };
  std::string ok = win + ".ok";
  tk::call({"ttk::button", ok, "-text", "OK", "-style", "Custom.TButton", "-width", 12,
            "-command", tk::command(win, on_ok)});
  tk::call({"pack", ok, "-pady", pair(0, 10)});
  tk::bind(win, "<Return>", on_ok);
  // The close box ends the program: closing the notice must not leave a process
  // running with no window at all.
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", tk::command(win, [] {
              destroy_root_in_order("[終了処理] 利用上のご注意が閉じられたため終了します");
            })});

  // Tk on X withdraws a transient window whose master is withdrawn, which would hide the
  // notice for good; while the root is hidden the tie has nothing to do anyway.
  if (tk::call({"wm", "state", root_window}) != "withdrawn")
    tk::call({"wm", "transient", win, root_window});
  tk::after(100, [win] {
    if (!tk::exists(win)) return;
    tk::call({"update", "idletasks"});
    int w = static_cast<int>(tk::call_int({"winfo", "width", win}));
    int h = static_cast<int>(tk::call_int({"winfo", "height", win}));
    int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
    int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
    tk::call({"wm", "geometry", win, tk::position(tk::floor_div(sw - w, 2), tk::floor_div(sh - h, 2))});
  });
  grab_local(win);
  tk::wait_window(win);
}

void startup_callback() {
  if (!tk::exists(root)) return;
  tk::call({"wm", "deiconify", root});
  if (!ACCOUNTS.empty()) {
    // Topmost before raise: Tk on X drops the request after `raise` on a window not yet mapped.
    tk::set_topmost(root, true);
    tk::call({"raise", root});
    tk::after(500, [] {
      if (tk::exists(root)) tk::set_topmost(root, false);
    });
  }
  tk::after(100, [] { launch_app(root); });
}

void launch_app(const std::string& root_window) {
  if (!tk::exists(root_window) || !g_window || g_launched) return;
  if (const std::optional<std::string> kept = replaced_key_kept_as; kept && !key_notice_shown) {
    key_notice_shown = true;
    show_custom_message("鍵ファイルの復旧", key_replaced_message(*kept), root_window, icon_path());
    if (!tk::exists(root_window)) return;
  }
  g_launched = true;
  g_window->start();
  if (ACCOUNTS.empty() && tk::exists(root_window)) g_window->open_settings();
}

void center_window(const std::string& window, int width, int height) {
  int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", window}));
  int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", window}));
  tk::call({"wm", "geometry", window,
            tk::geometry(width, height, tk::floor_div(sw - width, 2), tk::floor_div(sh - height, 2))});
}

void set_main_window(MailApp* window) {
  g_window = window;
  g_launched = false;
}

void run_startup(MailApp& window) {
  struct Forget {
    ~Forget() { set_main_window(nullptr); }
  } forget;
  set_main_window(&window);
  create_root();
  show_startup_warning(root, startup_callback);
  tk::run();
}

MailApp* main_app() { return g_launched ? g_window : nullptr; }

int end_program(int status) {
  // The window's end has waited for its own runs already; what is left gets a short while.
  const bool all_ended = platform::background().shut_down(std::chrono::seconds(1));
  platform::close_file_writes();
  if (!all_ended) {
    platform::console_line("[終了処理] 応答のない処理を残して終了します");
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace app
