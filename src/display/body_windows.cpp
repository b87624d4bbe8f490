// The two body windows beside the main window: building, placing, closing, the list
// handlers that fill them, and filling them with the selected mail.
#include <algorithm>

#include "app/dialogs.h"
#include "app/paths.h"
#include "display/cleaning.h"
#include "display/text_links.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "tk/mail_frame.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace {

constexpr const char* kAnken = "anken";
constexpr const char* kPerson = "person";

tk::Obj pad(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

int winfo(const std::string& what, const std::string& w) {
  return static_cast<int>(tk::call_int({"winfo", what, w}));
}

bool window_alive(const std::pair<std::string, std::string>& entry) { return tk::exists(entry.first); }

// Beside the main window: the offers' window left of its centre, the proposals' right,
// kept on the screen (first opened near the main window's corner, so that the window
// manager has mapped it before it is moved).
void place_beside(const std::string& w, const std::string& root, bool anken) {
  const int rx = winfo("rootx", root), ry = winfo("rooty", root);
  tk::call({"wm", "geometry", w, tk::geometry(520, 620, rx + 100, ry + 80)});
  tk::call({"wm", "deiconify", w});
  tk::call({"raise", w});
  tk::call({"update", "idletasks"});

  const int rw = winfo("width", root), rh = winfo("height", root);
  const int cx = rx + tk::floor_div(rw, 2), cy = ry + tk::floor_div(rh, 2);
  int x = anken ? cx - 500 - 400 : cx + 400;
  int y = cy - 300;
  const int sw = winfo("screenwidth", root), sh = winfo("screenheight", root);
  x = std::max(0, std::min(x, sw - 500));
  y = std::max(0, std::min(y, sh - 600));
  tk::call({"wm", "geometry", w, tk::geometry(500, 600, x, y)});
}

}  // namespace

std::string MailApp::body_select_tag(const std::string& role) {
  auto it = display_.body_select_tags.find(role);
  if (it != display_.body_select_tags.end()) return it->second;
  static int n = 0;
  const std::string tag = "TavirelBodySelect" + std::to_string(++n) + "_" + role;
  tk::bind(tag, "<<TreeviewSelect>>", [this, role, alive = life_.alive](const tk::Args& a) {
    if (*alive) update_body_window(a.at(0), role);
  }, {"%W"}, root);
  return display_.body_select_tags.emplace(role, tag).first->second;
}

void MailApp::_rebind_by_open_windows() {
  const std::string tags[] = {body_select_tag(kAnken), body_select_tag(kPerson)};
  for (const std::string* tree : {&anken_tree, &person_tree}) {
    tk::unless_gone(*tree, [&] {
      std::vector<std::string> own = tk::call_list({"bindtags", *tree});
      own.erase(std::remove_if(own.begin(), own.end(),
                               [&](const std::string& t) { return t == tags[0] || t == tags[1]; }),
                own.end());
      tk::call({"bindtags", *tree, own});
    });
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
  // The close button and the close box: the lists' handlers follow the windows left.
  auto on_close = [this, w, role] {
    tk::call({"destroy", w});
    if (auto it = body_windows.find(role); it != body_windows.end() && it->second.first == w) body_windows.erase(it);
    _rebind_by_open_windows();
    if (body_windows.empty()) show_body_var.set(false);
  };
  tk::MailFrameSpec spec;
  spec.title = anken ? "本文表示（案件）" : "本文表示（要員）";
  spec.icon = app::resource_path(app::ICON_NAME);
  spec.buttons = {{"reply", "返\u3000信", 0, pad(0, 4), [this, w] { _reply_bridge(false, w); }},
                  {"forward", "転\u3000送", 1, pad(0, 12), [this, w] { _reply_bridge(true, w); }},
                  {"close", "閉じる", 99, tk::Obj(4), on_close}};
  const ComposeSource src = _open_mail_window(w, spec);
  tk::call({"wm", "protocol", w, "WM_DELETE_WINDOW", tk::command(w, on_close)});
  body_windows[role] = {w, src._sm_body};
  place_beside(w, root, anken);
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
    // The windows are open all the same; the next selection fills them.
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
  // The row of the view the item shows, else the first of its kind's list with its time
  // and subject (an item of no row has neither).
  const mainwindow::Side side = tree == anken_tree ? mainwindow::Side::anken : mainwindow::Side::person;
  const app::ClassificationRow* shown = lists.row_of(side, selection.front());
  const std::string time = shown ? shown->time : std::string();
  const std::string subject = shown ? shown->subject : std::string();
  const app::ClassificationRow* row =
      shown ? lists.view_row_of(side, selection.front()) : lists.view_row_like(time, subject);
  if (!row) row = mainwindow::first_like(lists.rows(side), time, subject);
  if (!row) {
    platform::console_line("【一致する行が見つかりませんでした】");
    return;
  }
  const std::string text = display::strip_subject_from_body(subject, display::strip_html_tags(row->body));
  const std::string from = row->from, to = row->to;

  for (const auto& r : roles) {
    const auto it = body_windows.find(r);
    if (it == body_windows.end()) continue;
    const std::string& w = it->second.first;
    const std::string& body = it->second.second;
    tk::unless_gone(w, [&] {
      if (const auto src = display_.mail_windows.find(w); src != display_.mail_windows.end()) {
        const ComposeSource& s = src->second;
        tk::set_label(s._sm_title, subject);
        tk::call({"set", s._sm_from_var, from});
        tk::call({"set", s._sm_to_var, to});
        // A body window never shows attachment buttons: the bar is drawn into it empty.
        _refresh_attachments_bar_of(s, AttachmentList(), "");
      }
      display::show_text_with_links(body, text);
      tk::call({"wm", "title", w, subject});
    });
  }
}
