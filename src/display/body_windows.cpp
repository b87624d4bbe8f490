// The two body windows beside the main window: building, placing, closing, the list
// handlers that fill them, and filling them with the selected mail.
#include <unistd.h>

#include <algorithm>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/state.h"
#include "display/cleaning.h"
#include "display/text_links.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "tk/photo.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

constexpr const char* kAnken = "anken";
constexpr const char* kPerson = "person";

tk::Obj pad(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

int winfo(const std::string& what, const std::string& w) {
  return static_cast<int>(tk::call_int({"winfo", what, w}));
}

bool window_alive(const std::pair<std::string, std::string>& entry) { return tk::exists(entry.first); }

// The address fields read like plain text on the window's own background.
void style_address_field(const std::string& field, const std::string& window) {
  std::string bg;
  try {
    bg = tk::call({"ttk::style", "lookup", "TFrame", "-background"});
  } catch (const tk::TclError&) {
  }
  if (bg.empty()) bg = tk::cget(window, "-background");
  try {
    tk::call({field, "configure", "-readonlybackground", bg, "-highlightbackground", bg, "-highlightcolor", bg,
              "-insertborderwidth", 0, "-selectborderwidth", 0});
  } catch (const tk::TclError&) {
    tk::call({field, "configure", "-background", bg});
  }
}

std::string text_variable(const std::string& stem) {
  static int n = 0;
  const std::string name = "::tavirel_body_" + stem + std::to_string(++n);
  tk::call({"set", name, ""});
  return name;
}

}  // namespace

std::string MailApp::body_select_tag(const std::string& role) {
  auto it = body_select_tags_.find(role);
  if (it != body_select_tags_.end()) return it->second;
  static int n = 0;
  const std::string tag = "TavirelBodySelect" + std::to_string(++n) + "_" + role;
  tk::bind(tag, "<<TreeviewSelect>>", [this, role, alive = alive_](const tk::Args& a) {
    if (*alive) update_body_window(a.at(0), role);
  }, {"%W"}, root);
  return body_select_tags_.emplace(role, tag).first->second;
}

void MailApp::_rebind_by_open_windows() {
  const std::string tags[] = {body_select_tag(kAnken), body_select_tag(kPerson)};
  for (const std::string* tree : {&anken_tree, &person_tree}) {
    try {
      std::vector<std::string> own = tk::call_list({"bindtags", *tree});
      own.erase(std::remove_if(own.begin(), own.end(),
                               [&](const std::string& t) { return t == tags[0] || t == tags[1]; }),
                own.end());
      tk::call({"bindtags", *tree, own});
    } catch (const std::exception&) {
    }
  }
  std::string for_anken, for_person;
  if (body_windows.size() == 2) {
    for_anken = tags[0];
    for_person = tags[1];
  } else if (body_windows.size() == 1) {
    for_anken = for_person = body_select_tag(body_windows.begin()->first);
  } else {
    show_body_var.set(false);
    return;
  }
  // Right after the list's own tag, so that the main window's handler runs first.
  for (const auto& [tree, tag] : {std::pair{anken_tree, for_anken}, std::pair{person_tree, for_person}}) {
    std::vector<std::string> own = tk::call_list({"bindtags", tree});
    own.insert(own.begin() + std::min<std::size_t>(1, own.size()), tag);
    tk::call({"bindtags", tree, own});
  }
}

void MailApp::_create_body_window(const std::string& role) {
  if (auto it = body_windows.find(role); it != body_windows.end() && window_alive(it->second)) {
    tk::call({"raise", it->second.first});
    tk::call({"focus", "-force", it->second.first});
    return;
  }
  const bool anken = role == kAnken;
  const std::string w = tk::new_path(root, std::string("body_") + (anken ? kAnken : kPerson));
  tk::call({"toplevel", w});
  tk::call({"wm", "withdraw", w});
  tk::call({"wm", "transient", w, root});
  tk::call({"wm", "title", w, anken ? "本文表示（案件）" : "本文表示（要員）"});
  const std::string icon = app::resource_path(app::ICON_NAME);
  if (::access(icon.c_str(), F_OK) == 0) {
    try {
      tk::set_icon(w, icon);
    } catch (const std::exception&) {
    }
  }
  tk::call({"grid", "columnconfigure", w, 0, "-weight", 1});
  for (int r = 0; r < 5; ++r) tk::call({"grid", "rowconfigure", w, r, "-weight", r == 4 ? 1 : 0});

  ComposeSource src;
  src.window = w;
  src._sm_from_var = text_variable("from");
  src._sm_to_var = text_variable("to");

  const std::string bar = w + ".bar";
  tk::call({"ttk::frame", bar});
  tk::call({"grid", bar, "-row", 0, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", pad(8, 6)});
  tk::call({"grid", "columnconfigure", bar, 10, "-weight", 1});
  const struct {
    const char* name;
    const char* text;
    int column;
    tk::Obj padx;
    const char* sticky;
    std::function<void()> fn;
  } buttons[] = {
      {"reply", "返\u3000信", 0, pad(0, 4), "", [this, w] { _reply_bridge(false, w); }},
      {"forward", "転\u3000送", 1, pad(0, 12), "", [this, w] { _reply_bridge(true, w); }},
      {"close", "閉じる", 99, tk::Obj(4), "e", {}},
  };
  auto on_close = [this, w, role] {
    std::exception_ptr failure;
    try {
      tk::call({"destroy", w});
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      if (auto it = body_windows.find(role); it != body_windows.end() && it->second.first == w) body_windows.erase(it);
    } catch (...) {
    }
    try {
      _rebind_by_open_windows();
    } catch (...) {
    }
    try {
      if (body_windows.empty()) show_body_var.set(false);
    } catch (...) {
    }
    if (failure) std::rethrow_exception(failure);
  };
  for (const auto& b : buttons) {
    const std::string path = bar + "." + b.name;
    tk::call({"ttk::button", path, "-text", b.text});
    tk::call({path, "configure", "-command", tk::command(path, b.fn ? b.fn : on_close)});
    tk::call({"grid", path, "-row", 0, "-column", b.column, "-padx", b.padx, "-sticky", b.sticky});
  }

  const std::string header = w + ".header";
  tk::call({"ttk::frame", header});
  tk::call({"grid", header, "-row", 1, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", pad(0, 6)});
  tk::call({"grid", "columnconfigure", header, 1, "-weight", 1});
  for (int r = 0; r < 2; ++r) {
    const std::string label = header + (r ? ".to_label" : ".from_label");
    const std::string field = header + (r ? ".to" : ".from");
    tk::call({"ttk::label", label, "-text", r ? "To" : "From"});
    tk::call({"grid", label, "-row", r, "-column", 0, "-sticky", "w", "-padx", pad(0, 6), "-pady", 2});
    tk::call({"entry", field, "-textvariable", r ? src._sm_to_var : src._sm_from_var, "-state", "readonly",
              "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "xterm"});
    style_address_field(field, w);
    tk::call({"grid", field, "-row", r, "-column", 1, "-sticky", "ew", "-padx", pad(0, 6), "-pady", 2});
    (r ? src._sm_to : src._sm_from) = field;
  }

  src._sm_title = w + ".subject";
  tk::call({"ttk::label", src._sm_title, "-text", "", "-anchor", "w"});
  tk::call({"grid", src._sm_title, "-row", 2, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", pad(0, 6)});
  tk::wrap_to_width(src._sm_title, 500 - 2 * 10);

  src._sm_attach_frame = w + ".attach";
  tk::call({"ttk::frame", src._sm_attach_frame});
  tk::call({"grid", "columnconfigure", src._sm_attach_frame, 0, "-weight", 0});
  tk::call({"grid", "columnconfigure", src._sm_attach_frame, 1, "-weight", 1});
  tk::call({"grid", src._sm_attach_frame, "-row", 3, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady", pad(0, 6)});

  const std::string body = w + ".body";
  tk::call({"ttk::frame", body});
  tk::call({"grid", body, "-row", 4, "-column", 0, "-sticky", "nsew", "-padx", 10, "-pady", pad(0, 10)});
  tk::call({"grid", "rowconfigure", body, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", body, 0, "-weight", 1});
  src._sm_body = body + ".text";
  const std::string sb = body + ".sb";
  tk::call({"text", src._sm_body, "-wrap", "word"});
  tk::call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::list({src._sm_body, "yview"})});
  tk::call({src._sm_body, "configure", "-yscrollcommand", tk::list({sb, "set"})});
  tk::call({"grid", src._sm_body, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::call({"grid", sb, "-row", 0, "-column", 1, "-sticky", "ns"});

  tk::call({"wm", "protocol", w, "WM_DELETE_WINDOW", tk::command(w, on_close)});
  body_windows[role] = {w, src._sm_body};
  mail_windows[w] = src;
  tk::on_destroyed(w, [this, w, alive = alive_, vars = std::vector<std::string>{src._sm_from_var, src._sm_to_var}] {
    for (const auto& v : vars) {
      try {
        tk::call({"unset", "-nocomplain", v});
      } catch (const std::exception&) {
      }
    }
    if (*alive) mail_windows.erase(w);
  });

  const int rx = winfo("rootx", root), ry = winfo("rooty", root);
  tk::call({"wm", "geometry", w, tk::geometry(520, 620, rx + 100, ry + 80)});
  tk::call({"wm", "deiconify", w});
  tk::call({"raise", w});
  tk::call({"update", "idletasks"});

  // Left or right of the main window's centre, kept on the screen.
  const int rw = winfo("width", root), rh = winfo("height", root);
  const int cx = rx + tk::floor_div(rw, 2), cy = ry + tk::floor_div(rh, 2);
  int x = anken ? cx - 500 - 400 : cx + 400;
  int y = cy - 300;
  const int sw = winfo("screenwidth", root), sh = winfo("screenheight", root);
  x = std::max(0, std::min(x, sw - 500));
  y = std::max(0, std::min(y, sh - 600));
  tk::call({"wm", "geometry", w, tk::geometry(500, 600, x, y)});
}

void MailApp::toggle_body_display() {
  if (show_body_var.get()) {
    _ensure_two_body_windows();
    return;
  }
  const auto open = body_windows;
  for (const auto& [role, entry] : open)
    if (tk::exists(entry.first)) tk::call({"destroy", entry.first});
  body_windows.clear();
  _rebind_by_open_windows();
}

void MailApp::_ensure_two_body_windows() {
  for (const char* role : {kAnken, kPerson}) {
    auto it = body_windows.find(role);
    if (it == body_windows.end() || !window_alive(it->second)) _create_body_window(role);
  }
  _rebind_by_open_windows();
  try {
    update_body_window(std::nullopt, kAnken);
    update_body_window(std::nullopt, kPerson);
  } catch (const std::exception&) {
  }
}

void MailApp::update_body_window(const std::optional<std::string>& source, const std::optional<std::string>& role) {
  if (body_windows.empty()) return;
  std::vector<std::string> roles;
  if (role && body_windows.count(*role)) {
    roles = {*role};
  } else if (body_windows.size() == 2) {
    if (source && *source == anken_tree) {
      roles = {kAnken};
    } else if (source && *source == person_tree) {
      roles = {kPerson};
    } else {
      roles = {kAnken, kPerson};
    }
  } else {
    roles = {body_windows.begin()->first};
  }

  std::string tree = source ? *source : std::string();
  if (tree.empty()) tree = tk::call_list({person_tree, "selection"}).empty() ? anken_tree : person_tree;
  const std::vector<std::string> selection = tk::call_list({tree, "selection"});
  if (selection.empty()) return;
  const std::vector<std::string> values = tk::tree_values(tree, selection.front());
  using mainwindow::LIST_SUBJECT, mainwindow::LIST_TIME;
  const std::string time = values.size() > LIST_TIME ? values[LIST_TIME] : std::string();
  const std::string subject = values.size() > LIST_SUBJECT ? values[LIST_SUBJECT] : std::string();

  const app::ClassificationRow* row = nullptr;
  auto match = [&](const app::ClassificationRow& r) { return r.time == time && r.subject == subject; };
  if (auto it = std::find_if(filtered_rows.begin(), filtered_rows.end(), match); it != filtered_rows.end()) {
    row = &*it;
  } else {
    const auto& kind = tree == anken_tree ? app::案件リスト : app::人リスト;
    if (auto k = std::find_if(kind.begin(), kind.end(), match); k != kind.end()) row = &*k;
  }
  if (!row) {
    platform::console_line("【一致する行が見つかりませんでした】");
    return;
  }
  const std::string text = display::strip_subject_from_body(subject, display::strip_html_tags(row->body));
  const std::string from = row->from, to = row->to;

  for (const auto& r : roles) {
    const auto it = body_windows.find(r);
    if (it == body_windows.end() || !tk::exists(it->second.first)) continue;
    const auto& [w, body] = it->second;
    const auto src = mail_windows.find(w);
    if (src != mail_windows.end()) {
      const ComposeSource& s = src->second;
      try {
        tk::set_label(s._sm_title, subject);
      } catch (const std::exception&) {
      }
      try {
        tk::call({"set", s._sm_from_var, from});
        tk::call({"set", s._sm_to_var, to});
      } catch (const std::exception&) {
      }
      // A body window never shows attachment buttons: the bar is drawn into it empty.
      try {
        _sm_attach_frame = s._sm_attach_frame;
        _sm_attach_items = s._sm_attach_items;
        _refresh_attachments_bar(AttachmentList(), "");
      } catch (const std::exception&) {
      }
    }
    display::show_text_with_links(body, text);
    try {
      tk::call({"wm", "title", w, subject});
    } catch (const std::exception&) {
    }
  }
}
