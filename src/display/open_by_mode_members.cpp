// Opening a list row by the display mode: the preview window, or the desktop's mail
// program given the saved message file.
#include <sys/stat.h>

#include "display/cleaning.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

bool regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void MailApp::show_preview(const std::string& eml_path, const std::string& subject, const std::string& from_addr,
                           const std::string& to_addr, const std::string& body_text,
                           const AttachmentList& attachments) {
  if (preview_seam) {
    preview_seam(eml_path, subject, from_addr, to_addr, body_text, attachments);
  } else {
    _open_eml_in_browser_preview(eml_path, subject, from_addr, to_addr, body_text, attachments);
  }
}

bool MailApp::_open_row_by_mode(const app::ClassificationRow& row, const std::string& tree) {
  const std::string body = display::clean_body(row.body, row.subject);
  if (_is_browser_mailer_on()) {
    // The preview lists the attachments it extracts from the message file itself.
    show_preview(row.eml_path, row.subject, row.from, row.to, body);
    return true;
  }
  try {
    bool opened = false;
    open_in_outlook(tree, {row}, &opened);
    return opened;
  } catch (const std::exception&) {
    return _open_eml_path_direct(row.eml_path, true);
  }
}

std::string MailApp::open_in_outlook(const std::string& tree, const std::vector<app::ClassificationRow>& data_list,
                                     bool* opened) {
  if (opened) *opened = false;
  const std::vector<std::string> selection = tk::call_list({tree, "selection"});
  if (selection.empty()) return {};
  const std::string& item = selection.front();
  const std::optional<mainwindow::Side> side = side_of(tree);
  const app::ClassificationRow* shown = side ? lists.row_of(*side, item) : nullptr;
  if (!shown) return {};
  const std::string time = shown->time;
  const std::string subject = shown->subject;
  matching_.last_selected_subject = subject;
  matching_.last_selected_type = tree == anken_tree ? "anken" : "person";

  // The item's row as the view has it, else the rows the mode looks in next.
  const app::ClassificationRow* hit = nullptr;
  const auto& mode = lists.current_display_mode();
  if (mode == "ai_match") {
    hit = lists.view_row_of(*side, item);
    if (!hit) hit = mainwindow::first_like(lists.selected_side_rows(), time, subject);
  } else if (mode == "検索結果" || !lists.filtered_rows().empty()) {
    hit = lists.view_row_of(*side, item);
  } else {
    hit = mainwindow::first_like(data_list, time, subject);
  }

  if (_is_browser_mailer_on()) {
    try {
      if (hit) {
        show_preview(hit->eml_path, hit->subject, hit->from, hit->to, display::clean_body(hit->body, hit->subject),
                     hit->attachments.empty() ? AttachmentList() : AttachmentList(hit->attachments));
      } else {
        show_preview("", subject, "", "", "");
      }
      if (opened) *opened = true;
      return {};
    } catch (const std::exception& e) {
      platform::console_line(std::string("[browser-mailer override failed] ") + e.what());
    }
  }
  if (!hit) return {};
  if (regular_file(hit->eml_path)) {
    const bool ok = _open_eml_path_direct(hit->eml_path);
    if (opened) *opened = ok;
  } else {
    tk::call({"tk_messageBox", "-parent", root, "-icon", "error", "-title", "ファイルエラー", "-message",
              "EMLファイルが見つかりません:\n" + hit->eml_path});
  }
  return {};
}
