#include "app/dialogs.h"

#include <memory>
#include <unordered_map>

#include "app/paths.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace app {

namespace {

int winfo(const std::string& what, const std::string& window) {
  return static_cast<int>(tk::call_int({"winfo", what, window}));
}

// Size as laid out; the requested size while the window system has not configured it yet.
std::pair<int, int> laid_out_size(const std::string& w) {
  int width = winfo("width", w), height = winfo("height", w);
  if (width <= 1 && height <= 1) {
    width = winfo("reqwidth", w);
    height = winfo("reqheight", w);
  }
  return {width, height};
}

std::pair<int, int> centred(const std::string& screen_of, int w, int h) {
  return {tk::floor_div(winfo("screenwidth", screen_of) - w, 2),
          tk::floor_div(winfo("screenheight", screen_of) - h, 2)};
}

// Measures a classic label holding `text` in `win`, then destroys it again.
std::pair<int, int> measure(const std::string& win, const std::vector<tk::Obj>& options,
                            bool requested) {
  std::string m = win + ".measure";
  std::vector<tk::Obj> argv{"label", m};
  argv.insert(argv.end(), options.begin(), options.end());
  tk::call(argv);
  tk::call({"pack", m});
  tk::call({"update", "idletasks"});
  std::pair<int, int> size = requested
                                 ? std::pair<int, int>{winfo("reqwidth", m), winfo("reqheight", m)}
                                 : laid_out_size(m);
  tk::call({"destroy", m});
  return size;
}

// Destroys `win` when the OK button, Return or the close box is used.
std::string ok_button(const std::string& win, const std::string& style) {
  std::string ok = win + ".ok";
  std::string close = tk::command(win, [win] {
    if (tk::exists(win)) tk::call({"destroy", win});
  });
  std::vector<tk::Obj> argv{"ttk::button", ok, "-text", "OK", "-command", close};
  if (!style.empty()) {
    argv.emplace_back("-style");
    argv.emplace_back(style);
  }
  tk::call(argv);
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", close});
  return ok;
}

void bind_return_to(const std::string& win, const std::string& button) {
  tk::bind(win, "<Return>", [button] {
    if (tk::exists(button)) tk::call({button, "invoke"});
  });
}

tk::Obj pady(int above, int below) { return tk::Obj(std::vector<tk::Obj>{above, below}); }

// Each window that took the grab here, to the window that held it before ("" for none).
// When a modal window closes, the grab goes back to the one it took it from (the matching
// popup under a notice); one closed meanwhile is passed over for the one before it.
std::unordered_map<std::string, std::string>& grab_taken_from() {
  static std::unordered_map<std::string, std::string> taken;
  return taken;
}

void give_grab_back(const std::string& closed) {
  auto& taken = grab_taken_from();
  const auto it = taken.find(closed);
  if (it == taken.end()) return;
  const std::string previous = it->second;
  taken.erase(it);
  for (auto& [window, before] : taken)
    if (before == closed) before = previous;
  if (previous.empty() || !tk::have_interp()) return;
  tk::unless_gone(previous, [&] {
    // Only when the closing window still holds the grab, not over another modal window.
    if (!tk::call_bool({"winfo", "viewable", previous})) return;
    const std::string held = tk::call({"grab", "current"});
    if (!held.empty() && held != closed) return;
    tk::call({"grab", "set", previous});
  });
}

void close_popup_window(const std::string& win) {
  if (!tk::exists(win)) return;
  try {
    tk::call({"grab", "release", win});
  } catch (const std::exception& e) {
    platform::console_line(std::string("[grab_release エラー] ") + e.what());
  }
  tk::call({"destroy", win});
}

void set_grab(const std::string& window) {
  try {
    tk::call({"grab", "set", window});
    return;
  } catch (const tk::TclError&) {
    // Not viewable yet: tried again once it is.
  }
  tk::dispatch_until(
      [&] { return !tk::exists(window) || tk::call_bool({"winfo", "viewable", window}); }, 2000);
  if (tk::exists(window)) tk::call({"grab", "set", window});
}

}  // namespace

void grab_local(const std::string& window) {
  const std::vector<std::string> held = tk::call_list({"grab", "current"});
  const std::string previous = held.empty() ? std::string() : held.front();
  set_grab(window);
  if (previous == window || !tk::exists(window)) return;
  // Given back while the window is being destroyed, so that a window its caller opens
  // next takes the grab from the one that got it back.
  if (grab_taken_from().emplace(window, previous).second)
    tk::bind(window, "<Destroy>", [window](const tk::Args& a) {
      if (a.at(0) == window) give_grab_back(window);
    }, {"%W"});
}

void show_custom_message(const std::string& title, const std::string& message,
                         const std::string& parent, const std::string& icon_path) {
  std::string win = tk::new_path(parent, "message");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, title});
  tk::call({"wm", "resizable", win, 0, 0});

  tk::Obj font = tk::font("Meiryo UI", 11);
  auto [req_w, req_h] = measure(
      win, {"-text", message, "-font", font, "-wraplength", 600, "-justify", "center"}, true);
  (void)req_h;
  int width = req_w + 40;

  std::string label = win + ".text";
  tk::call({"label", label, "-text", message, "-font", font, "-wraplength", width - 40,
            "-justify", "center"});
  tk::call({"pack", label, "-padx", 20, "-pady", pady(20, 10)});
  std::string ok = ok_button(win, "");
  tk::call({"pack", ok, "-pady", pady(0, 15)});

  tk::call({"update", "idletasks"});
  int height = laid_out_size(win).second;
  auto [x, y] = centred(win, width, height);
  tk::call({"wm", "geometry", win, tk::geometry(width, height, x, y)});
  tk::set_icon_if_present(win, icon_path);
  bind_return_to(win, ok);
  tk::call({"focus", ok});
  tk::call({"wm", "transient", win, parent});
  grab_local(win);
  tk::wait_window(win);
}

void show_custom_info_popup(const std::string& parent, const std::string& message,
                            const std::string& title, const std::string& icon_path) {
  std::string win = tk::new_path(parent, "info");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, title});
  tk::call({"wm", "resizable", win, 0, 0});
  tk::set_icon_if_present(win, icon_path);

  tk::Obj font = tk::font("Meiryo", 11);
  std::vector<tk::Obj> text_opts{"-text", message, "-font", font, "-wraplength", 400,
                                 "-justify", "center"};
  auto [w, h] = measure(win, text_opts, false);
  int width = w + 40, height = h + 80;
  auto [x, y] = centred(parent, width, height);
  tk::call({"wm", "geometry", win, tk::geometry(width, height, x, y)});
  tk::call({"wm", "transient", win, parent});
  grab_local(win);

  std::string label = win + ".text";
  std::vector<tk::Obj> argv{"label", label};
  argv.insert(argv.end(), text_opts.begin(), text_opts.end());
  tk::call(argv);
  tk::call({"pack", label, "-pady", pady(20, 10), "-padx", 20});
  std::string ok = ok_button(win, "Custom.TButton");
  tk::call({"pack", ok, "-pady", pady(0, 10)});
  bind_return_to(win, ok);
  tk::call({"focus", ok});
  tk::wait_window(win);
}

void show_custom_alert(const std::string& /*parent*/, const std::string& title,
                       const std::string& message) {
  // A window of the application root, deliberately not transient for the caller's window.
  std::string win = tk::new_path(".", "alert");
  tk::call({"toplevel", win, "-background", tk::litera::bg});
  tk::call({"wm", "title", win, title});
  tk::call({"wm", "resizable", win, 0, 0});
  // Topmost first: Tk on X drops a -topmost request made after `raise` on a window not mapped yet.
  tk::set_topmost(win, true);
  tk::call({"raise", win});
  tk::call({"focus", "-force", win});

  tk::Timer refocus = tk::after(100, [win] {
    if (!tk::exists(win)) return;
    tk::call({"raise", win});
    tk::call({"focus", "-force", win});
  });
  tk::Timer untop = tk::after(300, [win] {
    if (tk::exists(win)) tk::set_topmost(win, false);
  });

  if (const auto failure = tk::set_icon_if_present(win, resource_path(ICON_NAME)))
    platform::console_line("[警告アイコン設定エラー] " + *failure);
  std::string label = win + ".text";
  tk::call({"ttk::label", label, "-text", message, "-font", tk::font("Meiryo UI", 11),
            "-wraplength", 400, "-justify", "center"});
  tk::call({"pack", label, "-pady", pady(20, 10), "-padx", 20});
  std::string ok = ok_button(win, "");
  tk::call({"pack", ok, "-pady", 10});
  bind_return_to(win, ok);
  tk::call({"focus", ok});

  tk::call({"update", "idletasks"});
  auto [w, h] = laid_out_size(win);
  auto [x, y] = centred(win, w, h);
  tk::call({"wm", "geometry", win, tk::position(x, y)});
  grab_local(win);
  tk::wait_window(win);
  refocus.cancel();
  untop.cancel();
}

void show_matching_popup(MailApp& app) {
  app._ensure_match_cancel();
  app.matching_._match_cancel->clear();

  std::string win = tk::new_path(app.root, "matching");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, "マッチング中"});
  tk::call({"wm", "resizable", win, 0, 0});
  tk::set_icon_if_present(win, resource_path(ICON_NAME));

  std::vector<tk::Obj> text_opts{"-text", "マッチング中です…\nしばらくお待ちください",
                                 "-font", tk::font("Meiryo UI", 11), "-wraplength", 400,
                                 "-justify", "center", "-background", "white"};
  auto [w, h] = measure(win, text_opts, false);
  int width = w + 40, height = h + 60;
  auto [x, y] = centred(app.root, width, height);
  tk::call({"wm", "geometry", win, tk::geometry(width, height, x, y)});
  tk::call({win, "configure", "-background", "white"});
  tk::call({"wm", "transient", win, app.root});
  grab_local(win);

  std::string label = win + ".text";
  std::vector<tk::Obj> argv{"label", label};
  argv.insert(argv.end(), text_opts.begin(), text_opts.end());
  tk::call(argv);
  tk::call({"pack", label, "-pady", pady(30, 20), "-padx", 20});
  // The close box stops the run this popup was shown for, also once a newer run has
  // replaced it, and closes this popup.
  MailApp* owner = &app;
  std::shared_ptr<EventFlag> run = app.matching_._match_cancel;
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", tk::command(win, [owner, run, win] {
              if (owner->matching_state()._match_cancel == run && owner->matching_state().matching_popup &&
                  owner->matching_state().matching_popup->path() == win) {
                owner->cancel_matching();
                return;
              }
              run->set();
              close_popup_window(win);
            })});
  app.matching_.matching_popup = tk::WindowRef(win);
}

void close_matching_popup(MailApp& app) {
  const std::optional<tk::WindowRef>& popup = app.matching_.matching_popup;
  if (!popup || !popup->exists()) return;
  close_popup_window(popup->path());
  if (tk::exists(app.root)) tk::call({"update", "idletasks"});
}

}  // namespace app
