// The attachment bar: one button per attachment file, four to a row, each opening its
// file with the desktop.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "mainwindow/MailApp.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "preview/attachment_label.h"
#include "preview/attachment_paths.h"
#include "preview/window.h"
#include "text/text.h"
#include "tk/tk.h"

namespace {

std::optional<int> measure(const std::string& s, const std::string& font = "TkDefaultFont") {
  try {
    return static_cast<int>(tk::call_int({"font", "measure", font, s}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace preview {

bool open_with_desktop_confirmed(const std::string& path, const std::string& parent) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    int err = path.find('\0') != std::string::npos ? ENOENT : errno;
    throw std::runtime_error(err == ENOENT ? "ファイルが見つかりません"
                                           : std::string("ファイルを開けません: ") + std::strerror(err));
  }
  if (may_run_code(path)) {
    // The real name, whole: a label may be shortened, and a name may pretend to be a document.
    std::vector<tk::Obj> argv{"tk_messageBox", "-type", "yesno", "-icon", "warning", "-default", "no",
                              "-title", "確認", "-message",
                              "「" + platform::path::basename(path) +
                                  "」は開くとプログラムとして実行されるおそれがあります。\n開きますか？"};
    if (!parent.empty() && tk::exists(parent)) {
      argv.emplace_back("-parent");
      argv.emplace_back(parent);
    }
    if (tk::call(argv) != "yes") return false;
  }
  platform::open_with_desktop(platform::path::is_absolute(path) ? path : platform::path::absolute(path));
  return true;
}

void error_box(const std::string& title, const std::string& message, const std::string& parent) {
  std::vector<tk::Obj> argv{"tk_messageBox", "-icon", "error", "-title", title, "-message", message};
  if (!parent.empty() && tk::exists(parent)) {
    argv.emplace_back("-parent");
    argv.emplace_back(parent);
  }
  tk::call(argv);
}

void open_attachment(const std::string& path, const std::string& parent) {
  try {
    open_with_desktop_confirmed(path, parent);
  } catch (const std::exception& e) {
    try {
      error_box("添付を開けませんでした", path + "\n\n" + e.what(), parent);
    } catch (const std::exception&) {
      // No window left to tell it in.
    }
  }
}

void _open_path_or_warn(const std::string& path) {
  const std::string p = text::trim(path);
  struct stat st {};
  if (p.empty() || p.find('\0') != std::string::npos || ::stat(p.c_str(), &st) != 0) {
    error_box("ファイルエラー", "添付が見つかりません:\n" + path, {});
    return;
  }
  try {
    open_with_desktop_confirmed(p, {});
  } catch (const std::exception& e) {
    error_box("起動エラー", "添付を開けませんでした:\n" + p + "\n\n" + e.what(), {});
  }
}

}  // namespace preview

void MailApp::_refresh_attachments_bar(const AttachmentList& attachments, const std::string& eml_path,
                                       const std::vector<std::string>* extracted) {
  // Tk's destroy passes over a window that is gone already.
  for (const std::string& w : preview_._sm_attach_items) tk::call({"destroy", w});
  preview_._sm_attach_items = {};
  for (const std::string& w : tk::call_list({"winfo", "children", preview_._sm_attach_frame})) tk::call({"destroy", w});

  std::optional<std::string> base_dir;
  if (!eml_path.empty() && eml_path.find('/') != std::string::npos) base_dir = platform::path::dirname(eml_path);
  std::vector<std::string> paths = _coerce_attachment_paths(attachments, base_dir);
  if (paths.empty() && !eml_path.empty()) {
    if (extracted) {
      paths = *extracted;  // this opening has just written them: no second copy
    } else {
      try {
        paths = _extract_attachments_from_eml(eml_path);
      } catch (const std::exception&) {
        paths.clear();
      }
    }
  }

  const std::string holder = tk::new_path(preview_._sm_attach_frame, "holder");
  tk::call({"ttk::frame", holder});
  tk::call({"grid", holder, "-row", 0, "-column", 0, "-sticky", "w"});
  preview_._sm_attach_items.push_back(holder);
  if (paths.empty()) return;

  std::optional<int> zero = measure("0");
  std::string drawn = "TkDefaultFont";
  if (std::string f = tk::call({"ttk::style", "lookup", "TButton", "-font"}); !f.empty()) drawn = f;
  std::shared_ptr<bool> alive = life_.alive;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::string label = preview::attachment_label(path, preview_._eml_attach_name_map);
    int width = preview::attachment_button_width(label, zero ? measure(label) : std::nullopt, zero);
    // Forty widths of "0" hold a shortened name in narrow kana; full-width glyphs in the
    // font the buttons draw with may need more.
    if (std::optional<int> px = measure(label, drawn), unit = measure("0", drawn); px && unit)
      width = std::max(width, *px / std::max(1, *unit) + 2);
    const std::string button = holder + ".b" + std::to_string(i);
    tk::call({"ttk::button", button, "-text", label, "-width", width});
    tk::call({button, "configure", "-command", tk::command(button, [this, alive, path] {
                if (*alive) _open_attachment_file(path);
              })});
    const int n = static_cast<int>(i);
    tk::call({"grid", button, "-row", preview::attachment_row(n), "-column", preview::attachment_column(n), "-padx",
              4, "-pady", 2, "-sticky", "w"});
    preview_._sm_attach_items.push_back(button);
  }
}

void MailApp::_refresh_attachments_bar_of(const ComposeSource& window, const AttachmentList& attachments,
                                          const std::string& eml_path, const std::vector<std::string>* extracted) {
  preview_._sm_attach_frame = window._sm_attach_frame;
  preview_._sm_attach_items = window._sm_attach_items;
  _refresh_attachments_bar(attachments, eml_path, extracted);
}

void MailApp::_open_attachment_file(const std::string& path) { preview::open_attachment(path, root); }
