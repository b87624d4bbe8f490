#include "compose/result_dialogs.h"

#include <memory>

#include "app/dialogs.h"
#include "compose/form.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace compose {

namespace {

tk::Obj pair(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

// Steps shared by both dialogs up to the message row; returns the outer frame.
std::string open_dialog(const std::string& dlg, const std::string& icon_path,
                        const std::string& title, const std::string& mark, const std::string& message) {
  tk::call({"toplevel", dlg});
  tk::call({"wm", "title", dlg, title});
  tk::set_icon_if_present(dlg, icon_path);
  tk::call({"wm", "resizable", dlg, 0, 0});
  const std::string outer = dlg + ".outer";
  tk::call({"ttk::frame", outer});
  tk::call({"pack", outer, "-padx", 16, "-pady", 12, "-fill", "both"});
  const std::string head = outer + ".head";
  tk::call({"ttk::frame", head});
  tk::call({"pack", head, "-fill", "x"});
  tk::call({"ttk::label", head + ".mark", "-text", mark, "-font", tk::font("Segoe UI Emoji", 18)});
  tk::call({"pack", head + ".mark", "-side", "left", "-padx", pair(0, 8)});
  tk::call({"ttk::label", head + ".msg", "-text", message, "-justify", "left", "-wraplength", 520});
  tk::call({"pack", head + ".msg", "-side", "left"});
  return outer;
}

// Focus, keys, transient, grab, position over the compose window, wait.
void finish_dialog(const std::string& dlg, const std::string& parent, const std::string& ok) {
  tk::call({"focus", ok});
  auto press_ok = [ok] {
    if (tk::exists(ok)) tk::call({ok, "invoke"});
  };
  tk::bind(dlg, "<Return>", press_ok);
  tk::bind(dlg, "<KP_Enter>", press_ok);
  tk::bind(dlg, "<Escape>", [dlg] {
    if (tk::exists(dlg)) tk::call({"destroy", dlg});
  });
  tk::call({"wm", "transient", dlg, parent});
  app::grab_local(dlg);
  tk::call({"update", "idletasks"});
  if (!tk::exists(dlg)) return;
  int px = static_cast<int>(tk::call_int({"winfo", "rootx", parent}));
  int py = static_cast<int>(tk::call_int({"winfo", "rooty", parent}));
  int pw = static_cast<int>(tk::call_int({"winfo", "width", parent}));
  int ph = static_cast<int>(tk::call_int({"winfo", "height", parent}));
  int w = static_cast<int>(tk::call_int({"winfo", "reqwidth", dlg}));
  int h = static_cast<int>(tk::call_int({"winfo", "reqheight", dlg}));
  const auto [x, y] = centred_position(px, py, pw, ph, w, h);
  tk::call({"wm", "geometry", dlg, tk::position(x, y)});
  tk::wait_window(dlg);
}

std::string destroy_command(const std::string& dlg) {
  return tk::command(dlg, [dlg] {
    if (tk::exists(dlg)) tk::call({"destroy", dlg});
  });
}

}  // namespace

void show_error_dialog(const std::string& compose_window, const std::string& icon_path, const std::string& title,
                       const std::string& short_msg, const std::string& details_text, const std::string& mark) {
  const std::string dlg = tk::new_path(compose_window, "error");
  const std::string outer = open_dialog(dlg, icon_path, title, mark, short_msg);
  const std::string details = outer + ".details";
  tk::call({"ttk::frame", details});
  const std::string buttons = outer + ".buttons";
  tk::call({"ttk::frame", buttons});
  tk::call({"pack", buttons, "-fill", "x", "-pady", pair(10, 0)});
  const std::string toggle_btn = buttons + ".details";
  auto open = std::make_shared<bool>(false);
  const std::string toggle = tk::command(dlg, [=] {
    if (!*open) {
      const std::string t = details + ".text";
      tk::call({"text", t, "-height", 8, "-width", 70, "-wrap", "word"});
      tk::call({t, "insert", "1.0", details_text});
      tk::call({t, "configure", "-state", "disabled"});
      tk::call({"grid", t, "-row", 0, "-column", 0, "-sticky", "nsew"});
      tk::call({"grid", "rowconfigure", details, 0, "-weight", 1});
      tk::call({"grid", "columnconfigure", details, 0, "-weight", 1});
      tk::call({"pack", details, "-fill", "both", "-expand", 0, "-pady", pair(8, 0)});
      *open = true;
      tk::call({toggle_btn, "configure", "-text", "詳細 ▼"});
    } else {
      for (const std::string& c : tk::children(details)) tk::call({"destroy", c});
      tk::call({"pack", "forget", details});
      *open = false;
      tk::call({toggle_btn, "configure", "-text", "詳細 ▶"});
    }
  });
  tk::call({"ttk::button", toggle_btn, "-text", "詳細 ▶", "-command", toggle});
  tk::call({"pack", toggle_btn, "-side", "left"});
  const std::string ok = buttons + ".ok";
  tk::call({"ttk::button", ok, "-text", "OK", "-command", destroy_command(dlg)});
  tk::call({"pack", ok, "-side", "right"});
  finish_dialog(dlg, compose_window, ok);
}

void show_ok_dialog(const std::string& compose_window, const std::string& icon_path, const std::string& title,
                    const std::string& message) {
  const std::string dlg = tk::new_path(compose_window, "ok");
  const std::string outer = open_dialog(dlg, icon_path, title, "✅", message);
  const std::string ok = outer + ".ok";
  tk::call({"ttk::button", ok, "-text", "OK", "-command", destroy_command(dlg)});
  tk::call({"pack", ok, "-pady", pair(10, 0), "-anchor", "e"});
  finish_dialog(dlg, compose_window, ok);
}

}  // namespace compose
