// The preview window: one saved mail with its header, its attachments as buttons and
// its text with links; the source of a reply or forward started from it.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/retention.h"
#include "mainwindow/MailApp.h"
#include "preview/attachment_paths.h"
#include "preview/attachments.h"
#include "preview/message_reading.h"
#include "text/text.h"
#include "tk/mail_frame.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

constexpr int kWidth = 500, kHeight = 600, kStep = 32, kBaseX = 80, kBaseY = 60;

// A title or heading is one line.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return s;
}

int winfo(const std::string& what, const std::string& w) { return static_cast<int>(tk::call_int({"winfo", what, w})); }

// One reading of the message file per opening, shared by the body and the attachments.
class OpenedMessage {
 public:
  const mail::Message* get(const std::string& path) {
    if (path != path_) {
      path_ = path;
      message_.reset();
      try {
        message_ = mail::Message::parse(preview::read_message_file(path));
      } catch (const std::exception&) {
        // Unreadable: the window shows what the row holds, without the file's text or attachments.
      }
    }
    return message_ ? &*message_ : nullptr;
  }

 private:
  std::optional<std::string> path_;
  std::optional<mail::Message> message_;
};

// The width the window needs so that its button rows show whole: at least the usual
// width, at most the screen's. Where even the screen is too narrow for four attachment
// buttons to a row, the bar takes as many to a row as fit.
int fitting_width(const std::string& ops, const std::string& attach, int usual,
                  int screen) {
  tk::call({"update", "idletasks"});
  constexpr int kSides = 2 * 10;  // the rows' padx
  const int needed = std::max(winfo("reqwidth", ops), winfo("reqwidth", attach)) + kSides;
  const int width = std::clamp(needed, usual, std::max(usual, screen));
  std::vector<std::string> holders = tk::call_list({"winfo", "children", attach});
  if (needed <= width || holders.empty()) return width;
  const std::string holder = holders.front();
  std::vector<std::string> buttons = tk::call_list({"winfo", "children", holder});
  int widest = 1;
  for (const std::string& b : buttons) widest = std::max(widest, winfo("reqwidth", b) + 2 * 4);
  const int per_row = std::max(1, (width - kSides) / widest);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const int n = static_cast<int>(i);
    tk::call({"grid", "configure", buttons[i], "-row", n / per_row, "-column", n % per_row});
  }
  return width;
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

// The text shown: the given one, else the message file's.
std::string preview_body(const std::string& body_text, const std::string& eml_path, OpenedMessage& opened) {
  if (!body_text.empty() || eml_path.empty()) return body_text;
  try {
    const std::string trimmed = text::trim(eml_path);
    const mail::Message* m = exists(trimmed) ? opened.get(trimmed) : nullptr;
    return m ? preview::display_body(*m) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// The attachments the row names, then the files written from the message (`written`,
// null without a message file); the first spelling of a file wins and keeps its own form.
AttachmentList preview_attachments(const AttachmentList& given, const std::vector<std::string>* written) {
  std::vector<AttachmentList> items;
  if (given.kind == AttachmentList::Kind::list || given.kind == AttachmentList::Kind::set) {
    items = given.items;
  } else if (given.kind == AttachmentList::Kind::text && !given.text.empty()) {
    items.push_back(given);
  }
  if (written) items.insert(items.end(), written->begin(), written->end());
  std::vector<AttachmentList> merged;
  std::unordered_set<std::string> seen;
  for (AttachmentList& item : items) {
    if (item.kind == AttachmentList::Kind::none) continue;
    if (item.kind == AttachmentList::Kind::text) {
      if (item.text.empty()) continue;
      if (!seen.insert(preview::path_key(text::trim(item.text))).second) continue;
    }
    merged.push_back(std::move(item));
  }
  return AttachmentList::list(std::move(merged));
}

// The files written from the message (none when it could not be read or written).
std::vector<std::string> written_attachments(const std::string& eml_path, const mail::Message* message,
                                             std::unordered_map<std::string, std::string>& names) {
  if (!message) return {};
  try {
    return preview::extract_attachments_from_eml(eml_path, *message, app::temp_attachment_folder(), names);
  } catch (const std::exception&) {
    return {};
  }
}

// The preview's place: the next step of the cascade, or its start again when the window
// would leave the screen there; a window wider than usual is moved left to stay on it.
std::pair<int, int> cascade_position(const std::optional<std::pair<int, int>>& next, int base_x, int base_y,
                                     int width, int screen_w, int screen_h) {
  auto [x, y] = next.value_or(std::pair<int, int>{base_x, base_y});
  if (x + width + kStep > screen_w || y + kHeight + kStep > screen_h) {
    x = base_x;
    y = base_y;
  }
  if (x + width > screen_w) x = std::max(0, screen_w - width);
  return {x, y};
}

}  // namespace

void MailApp::_open_eml_in_browser_preview(const std::string& eml_path, const std::string& subject,
                                           const std::string& from_addr, const std::string& to_addr,
                                           const std::string& body_text, const AttachmentList& attachments) {
  const std::string subj = subject.empty() ? std::string("(no subject)") : one_line(subject);
  OpenedMessage opened;

  const std::string w = tk::new_path(root, "preview");
  tk::MailFrameSpec spec;
  spec.title = subj;
  spec.icon = app::resource_path(app::ICON_NAME);
  spec.heading = true;
  spec.width = kWidth;
  auto guarded = [alive = life_.alive](std::function<void()> fn) {
    return [alive, fn = std::move(fn)] {
      if (*alive) fn();
    };
  };
  spec.buttons = {
      {"reply", "返　信", 0, tk::list({0, 4}), guarded([this, w] { _reply_here(w); })},
      {"forward", "転　送", 1, tk::list({0, 12}), guarded([this, w] { _reply_here(w, true); })},
      {"native", "EMLを既定メーラーで開く", 2, tk::list({0, 12}), guarded([this, w] { _open_native_mailer(w); })},
      {"close", "閉じる", 99, 4, [w] {
         if (tk::exists(w)) tk::call({"destroy", w});
       }},
  };
  // The window is a mail source from here on, until it is destroyed.
  const ComposeSource src = _open_mail_window(w, spec, eml_path);
  tk::set_label(src._sm_title, subj);
  tk::call({"set", src._sm_from_var, from_addr});
  tk::call({"set", src._sm_to_var, to_addr});

  tk::set_text(src._sm_body, preview::lf_line_ends(preview_body(body_text, eml_path, opened)));
  try {
    _linkify_textwidget(src._sm_body);
  } catch (const std::exception&) {
    // The text stays as it is, without links.
  }

  try {
    std::optional<std::vector<std::string>> extracted;
    if (!eml_path.empty())
      extracted = written_attachments(eml_path, exists(eml_path) ? opened.get(eml_path) : nullptr,
                                      preview_._eml_attach_name_map);
    _refresh_attachments_bar_of(src, preview_attachments(attachments, extracted ? &*extracted : nullptr), eml_path,
                                extracted ? &*extracted : nullptr);
  } catch (const std::exception&) {
    // The mail is shown without attachment buttons.
  }

  const int screen_w = winfo("screenwidth", root);
  int width = kWidth;
  try {
    width = fitting_width(w + ".ops", src._sm_attach_frame, kWidth, screen_w);
  } catch (const std::exception&) {
    // The usual width then.
  }
  const auto [x, y] = cascade_position(preview_._sm_pos, winfo("rootx", root) + kBaseX, winfo("rooty", root) + kBaseY,
                                       width, screen_w, winfo("screenheight", root));
  tk::call({"wm", "geometry", w, tk::geometry(width, kHeight, x, y)});
  preview_._sm_pos = std::pair<int, int>{x + kStep, y + kStep};

  tk::call({"wm", "deiconify", w});
  tk::call({"raise", w});
}

void MailApp::_open_native_mailer(const std::string& w) {
  std::string p;
  if (auto it = display_.mail_windows.find(w); it != display_.mail_windows.end())
    p = it->second._sm_eml_path.value_or("");
  if (p.empty()) {
    tk::call({"tk_messageBox", "-icon", "warning", "-title", "情報", "-message", "EMLパスがありません。"});
    return;
  }
  if (!_open_eml_path_direct(p, true))
    tk::call({"tk_messageBox", "-icon", "error", "-title", "エラー", "-message", "既定メーラーで開けませんでした。\n" + p});
}
