// The re-classification tools' message window and their whole-file access.
#include <algorithm>

#include "app/dialogs.h"
#include "app/paths.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "reclassify/file_access.h"
#include "reclassify/window_icon.h"
#include "tk/photo.h"
#include "tk/theme.h"

namespace {

const char* glyph_of(const std::string& level) {
  if (level == "warning") return "\u26A0\uFE0F";
  if (level == "error") return "\u274C";
  return "\u2139\uFE0F";
}

}  // namespace

void reclassify::set_program_icon(const std::string& window, const char* failure_prefix) {
  const auto failure = tk::set_icon_if_present(window, app::resource_path(app::ICON_NAME));
  if (failure && failure_prefix) platform::console_line(std::string(failure_prefix) + *failure);
}

std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>> MailApp::_read_csv_all_rows(
    const std::string& path) {
  reclassify::CsvTable t = reclassify::read_csv_all_rows(path);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(t.rows.size());
  for (const app::ClassificationRow& r : t.rows) rows.push_back(r.record());
  return {std::move(t.header), std::move(rows)};
}

void MailApp::_write_csv_all_rows(const std::string& path, const std::vector<std::string>& header,
                                  const std::vector<std::vector<std::string>>& rows) {
  reclassify::write_csv_all_rows(path, header, app::rows_of(rows));
}

void MailApp::_upsert_row_by_time_subject(const std::string& path, const std::vector<std::string>& header,
                                          const std::vector<std::string>& new_row) {
  reclassify::upsert_row_by_time_subject(path, header, app::ClassificationRow::from_record(std::vector<std::string>(new_row)));
}

void MailApp::show_custom_dialog(const std::string& title, const std::string& message, const std::string& level) {
  const std::string win = tk::new_path(root, "dialog");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, title});
  tk::call({"wm", "resizable", win, 0, 0});
  tk::call({"wm", "transient", win, root});
  // Topmost before raise: Tk on X drops the request for a window not mapped yet otherwise.
  tk::set_topmost(win, true);
  tk::call({"raise", win});
  tk::Timer untop = tk::after(100, [win] {
    if (tk::exists(win)) tk::set_topmost(win, false);
  });
  reclassify::set_program_icon(win);

  const std::string content = win + ".content";
  tk::call({"ttk::frame", content, "-padding", 16});
  tk::call({"pack", content, "-fill", "both", "-expand", 1});
  const std::string head = content + ".head";
  tk::call({"ttk::frame", head});
  tk::call({"pack", head});
  tk::call({"ttk::label", head + ".glyph", "-text", glyph_of(level), "-font", tk::font("Segoe UI Emoji", 18)});
  tk::call({"pack", head + ".glyph", "-side", "left"});
  tk::call({"ttk::label", head + ".title", "-text", title, "-font", tk::font("Meiryo UI", 11, "bold")});
  tk::call({"pack", head + ".title", "-side", "left", "-padx", tk::list({8, 0})});
  tk::call({"ttk::label", content + ".message", "-text", message, "-justify", "center", "-anchor", "center",
            "-wraplength", 252});
  tk::call({"pack", content + ".message", "-fill", "x", "-pady", tk::list({12, 0})});
  const std::string close = tk::command(win, [win] {
    if (tk::exists(win)) tk::call({"destroy", win});
  });
  tk::call({"ttk::button", content + ".ok", "-text", "OK", "-style", "Custom.TButton", "-command", close});
  tk::call({"pack", content + ".ok", "-pady", 16, "-ipadx", 8});
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", close});
  // 300 x 170, centred; a longer message makes it taller rather than hiding its end and the button.
  tk::call({"update", "idletasks"});
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  const int height = std::max(170, static_cast<int>(tk::call_int({"winfo", "reqheight", win})));
  tk::call({"wm", "geometry", win,
            tk::geometry(300, height, tk::floor_div(sw, 2) - 150, tk::floor_div(sh, 2) - tk::floor_div(height, 2))});
  app::grab_local(win);
  tk::wait_window(win);
  untop.cancel();
}
