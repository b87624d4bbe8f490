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
#include "tk/photo.h"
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

// The themed frames' background, for entries that should look like labels.
std::string frame_background(const std::string& w) {
  try {
    std::string bg = tk::call({"ttk::style", "lookup", "TFrame", "-background"});
    if (!bg.empty()) return bg;
  } catch (const std::exception&) {
  }
  return tk::call({w, "cget", "-background"});
}

// A read-only entry that looks like a label but lets the address be selected and copied.
void address_entry(const std::string& entry, const std::string& var, const std::string& bg) {
  tk::call({"entry", entry, "-textvariable", var, "-state", "readonly", "-relief", "flat", "-borderwidth", 0,
            "-highlightthickness", 0, "-cursor", "xterm"});
  try {
    tk::call({entry, "configure", "-readonlybackground", bg, "-highlightbackground", bg, "-highlightcolor", bg,
              "-insertborderwidth", 0, "-selectborderwidth", 0});
  } catch (const std::exception&) {
    try {
      tk::call({entry, "configure", "-background", bg});
    } catch (const std::exception&) {
    }
  }
}

std::string new_var(const std::string& stem) {
  static unsigned long counter = 0;
  for (;;) {
    std::string name = "::tavirel_preview_" + stem + std::to_string(++counter);
    if (!tk::call_bool({"info", "exists", name})) return name;
  }
}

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

}  // namespace

void MailApp::_open_eml_in_browser_preview(const std::string& eml_path, const std::string& subject,
                                           const std::string& from_addr, const std::string& to_addr,
                                           const std::string& body_text, const AttachmentList& attachments) {
  const std::string subj = subject.empty() ? std::string("(no subject)") : one_line(subject);
  OpenedMessage opened;

  const std::string w = tk::new_path(root, "preview");
  tk::call({"toplevel", w});
  tk::call({"wm", "withdraw", w});
  tk::call({"wm", "transient", w, root});
  try {
    const std::string icon = app::resource_path(app::ICON_NAME);
    if (exists(icon)) tk::set_icon(w, icon);
  } catch (const std::exception&) {
  }
  tk::call({"grid", "columnconfigure", w, 0, "-weight", 1});
  tk::call({"grid", "rowconfigure", w, 4, "-weight", 1});

  ComposeSource src;
  src.window = w;

  const std::string title_area = w + ".title_area";
  tk::call({"ttk::frame", title_area});
  tk::call({"grid", title_area, "-row", 0, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", tk::list({10, 6})});
  tk::call({"grid", "columnconfigure", title_area, 0, "-weight", 1});
  src._sm_title = title_area + ".title";
  tk::call({"ttk::label", src._sm_title, "-anchor", "w"});
  try {
    std::string family = tk::call({"font", "actual", "TkDefaultFont", "-family"});
    tk::call({src._sm_title, "configure", "-font", tk::list({family, 12, "bold"})});
  } catch (const std::exception&) {
  }
  tk::call({"grid", src._sm_title, "-row", 0, "-column", 0, "-sticky", "ew"});
  tk::wrap_to_width(src._sm_title, kWidth - 2 * 10);

  std::shared_ptr<bool> alive = alive_;
  auto guarded = [alive](std::function<void()> fn) {
    return [alive, fn = std::move(fn)] {
      if (*alive) fn();
    };
  };
  const std::string ops = w + ".ops";
  tk::call({"ttk::frame", ops});
  tk::call({"grid", ops, "-row", 1, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", tk::list({0, 6})});
  tk::call({"grid", "columnconfigure", ops, 10, "-weight", 1});
  struct OpButton {
    const char* name;
    const char* text;
    int column;
    tk::Obj padx;
    std::function<void()> action;
  };
  const OpButton buttons[] = {
      {"reply", "返　信", 0, tk::list({0, 4}), guarded([this, w] { _reply_here(w); })},
      {"forward", "転　送", 1, tk::list({0, 12}), guarded([this, w] { _reply_here(w, true); })},
      {"native", "EMLを既定メーラーで開く", 2, tk::list({0, 12}), guarded([this, w] { _open_native_mailer(w); })},
      {"close", "閉じる", 99, 4, [w] {
         if (tk::exists(w)) tk::call({"destroy", w});
       }},
  };
  for (const OpButton& b : buttons) {
    const std::string path = ops + "." + b.name;
    tk::call({"ttk::button", path, "-text", b.text});
    tk::call({path, "configure", "-command", tk::command(path, b.action)});
    std::vector<tk::Obj> grid{"grid", path, "-row", 0, "-column", b.column, "-padx", b.padx};
    if (b.column == 99) {
      grid.emplace_back("-sticky");
      grid.emplace_back("e");
    }
    tk::call(grid);
  }

  const std::string header = w + ".header";
  tk::call({"ttk::frame", header});
  tk::call({"grid", header, "-row", 2, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", tk::list({0, 6})});
  tk::call({"grid", "columnconfigure", header, 1, "-weight", 1});
  std::string bg;
  try {
    bg = frame_background(w);
  } catch (const std::exception&) {
  }
  src._sm_from_var = new_var("from");
  src._sm_to_var = new_var("to");
  src._sm_from = header + ".from";
  src._sm_to = header + ".to";
  const struct {
    const char* label;
    const std::string& entry;
    const std::string& var;
  } rows[] = {{"From", src._sm_from, src._sm_from_var}, {"To", src._sm_to, src._sm_to_var}};
  for (int r = 0; r < 2; ++r) {
    const std::string label = header + "." + (r ? "to_label" : "from_label");
    tk::call({"ttk::label", label, "-text", rows[r].label});
    tk::call({"grid", label, "-row", r, "-column", 0, "-sticky", "w", "-padx", tk::list({0, 6}), "-pady", 2});
    tk::call({"set", rows[r].var, ""});
    address_entry(rows[r].entry, rows[r].var, bg);
    tk::call({"grid", rows[r].entry, "-row", r, "-column", 1, "-sticky", "ew", "-padx", tk::list({0, 6}), "-pady", 2});
  }

  src._sm_attach_frame = w + ".attach";
  tk::call({"ttk::frame", src._sm_attach_frame});
  tk::call({"grid", src._sm_attach_frame, "-row", 3, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady",
            tk::list({0, 6})});
  tk::call({"grid", "columnconfigure", src._sm_attach_frame, 1, "-weight", 1});

  const std::string body_frame = w + ".body_frame";
  tk::call({"ttk::frame", body_frame});
  tk::call({"grid", body_frame, "-row", 4, "-column", 0, "-sticky", "nsew", "-padx", 10, "-pady", tk::list({0, 10})});
  tk::call({"grid", "rowconfigure", body_frame, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", body_frame, 0, "-weight", 1});
  src._sm_body = body_frame + ".body";
  const std::string sb = body_frame + ".sb";
  tk::call({"text", src._sm_body, "-wrap", "word", "-yscrollcommand", tk::list({sb, "set"})});
  tk::call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::list({src._sm_body, "yview"})});
  tk::call({"grid", src._sm_body, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::call({"grid", sb, "-row", 0, "-column", 1, "-sticky", "ns"});

  tk::call({"wm", "title", w, subj});
  tk::set_label(src._sm_title, subj);
  tk::call({"set", src._sm_from_var, from_addr});
  tk::call({"set", src._sm_to_var, to_addr});
  src._sm_eml_path = eml_path;

  // The window is a mail source from here on, until it is destroyed.
  mail_windows[w] = src;
  tk::on_destroyed(w, [this, alive, w, vars = std::vector<std::string>{src._sm_from_var, src._sm_to_var}] {
    for (const std::string& v : vars) {
      try {
        tk::call({"unset", "-nocomplain", v});
      } catch (const std::exception&) {
      }
    }
    if (*alive) mail_windows.erase(w);
  });

  std::string body = body_text;
  if (body.empty() && !eml_path.empty()) {
    try {
      const std::string trimmed = text::trim(eml_path);
      const mail::Message* m = exists(trimmed) ? opened.get(trimmed) : nullptr;
      body = m ? preview::display_body(*m) : std::string();
    } catch (const std::exception&) {
      body.clear();
    }
  }
  tk::set_text(src._sm_body, preview::lf_line_ends(body));
  try {
    _linkify_textwidget(src._sm_body);
  } catch (const std::exception&) {
  }

  try {
    std::vector<AttachmentList> items;
    if (attachments.kind == AttachmentList::Kind::list || attachments.kind == AttachmentList::Kind::set) {
      items = attachments.items;
    } else if (attachments.kind == AttachmentList::Kind::text && !attachments.text.empty()) {
      items.push_back(attachments);
    }
    std::optional<std::vector<std::string>> extracted;
    if (!eml_path.empty()) {
      try {
        const mail::Message* m = exists(eml_path) ? opened.get(eml_path) : nullptr;
        extracted = m ? preview::extract_attachments_from_eml(eml_path, *m, app::temp_attachment_folder(),
                                                              _eml_attach_name_map)
                      : std::vector<std::string>{};
      } catch (const std::exception&) {
        extracted = std::vector<std::string>{};
      }
      items.insert(items.end(), extracted->begin(), extracted->end());
    }
    // The first spelling of a file wins and keeps its own form.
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
    _sm_attach_frame = src._sm_attach_frame;
    _sm_attach_items = src._sm_attach_items;
    _refresh_attachments_bar(AttachmentList::list(std::move(merged)), eml_path, extracted ? &*extracted : nullptr);
  } catch (const std::exception&) {
  }

  const int screen_w = winfo("screenwidth", root);
  int width = kWidth;
  try {
    width = fitting_width(ops, src._sm_attach_frame, kWidth, screen_w);
  } catch (const std::exception&) {
  }
  const int base_x = winfo("rootx", root) + kBaseX;
  const int base_y = winfo("rooty", root) + kBaseY;
  auto [x, y] = _sm_pos.value_or(std::pair<int, int>{base_x, base_y});
  if (x + width + kStep > screen_w || y + kHeight + kStep > winfo("screenheight", root)) {
    x = base_x;
    y = base_y;
  }
  // A window wider than usual still lies on the screen.
  if (x + width > screen_w) x = std::max(0, screen_w - width);
  tk::call({"wm", "geometry", w, tk::geometry(width, kHeight, x, y)});
  _sm_pos = std::pair<int, int>{x + kStep, y + kStep};

  tk::call({"wm", "deiconify", w});
  tk::call({"raise", w});
}

void MailApp::_open_native_mailer(const std::string& w) {
  std::string p;
  if (auto it = mail_windows.find(w); it != mail_windows.end()) p = it->second._sm_eml_path.value_or("");
  if (p.empty()) {
    tk::call({"tk_messageBox", "-icon", "warning", "-title", "情報", "-message", "EMLパスがありません。"});
    return;
  }
  if (!_open_eml_path_direct(p, true))
    tk::call({"tk_messageBox", "-icon", "error", "-title", "エラー", "-message", "既定メーラーで開けませんでした。\n" + p});
}
