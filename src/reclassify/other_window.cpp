// The other-mail window: the list of mail sorted as other, its filter and body, and the
// two buttons that move the selected rows into the project or the personnel list.
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "app/paths.h"
#include "display/links.h"
#include "display/text_links.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "reclassify/file_access.h"
#include "reclassify/other_rows.h"
#include "reclassify/row_changes.h"
#include "reclassify/window_icon.h"
#include "tk/theme.h"
#include "tk/window_kit.h"

namespace {

std::string entry_var_text(const std::string& var) {
  try {
    return tk::call({"set", var});
  } catch (const tk::TclError&) {
    return {};
  }
}

constexpr int kOtherWidth = 1000, kOtherHeight = 620;
constexpr int kTimeWidth = 180, kSubjectWidth = 720, kTypeWidth = 80;

// At the opening width the subject column takes what the list has room for, so the
// type column is never cut; a wider window gives the extra to the subject alone.
void fit_other_columns(const std::string& tree, const std::string& scroll, const std::string& buttons) {
  tk::call({"update", "idletasks"});
  constexpr int kSides = 2 * 8, kGap = 8;  // the list area's padx and the buttons' gap
  const int border = std::max(0, static_cast<int>(tk::call_int({"winfo", "reqwidth", tree})) -
                                     (kTimeWidth + kSubjectWidth + kTypeWidth));
  const int room = kOtherWidth - kSides - kGap - static_cast<int>(tk::call_int({"winfo", "reqwidth", scroll})) -
                   static_cast<int>(tk::call_int({"winfo", "reqwidth", buttons})) - border;
  const int subject = std::clamp(room - kTimeWidth - kTypeWidth, 100, kSubjectWidth);
  tk::call({tree, "column", "time", "-stretch", 0});
  tk::call({tree, "column", "type", "-stretch", 0});
  tk::call({tree, "column", "subject", "-width", subject, "-stretch", 1});
}

// The window's two panes, the list above the body, sharing its height 3 to 2.
std::pair<std::string, std::string> build_panes(const std::string& win) {
  const std::string paned = win + ".paned";
  tk::call({"ttk::panedwindow", paned, "-orient", "vertical"});
  tk::call({"pack", paned, "-fill", "both", "-expand", 1});
  const std::string upper = paned + ".upper", lower = paned + ".lower";
  tk::call({"ttk::frame", upper});
  tk::call({"ttk::frame", lower});
  tk::call({paned, "add", upper, "-weight", 3});
  tk::call({paned, "add", lower, "-weight", 2});
  return {upper, lower};
}

// The filter entry on `search_var`, filtering as it is typed, and its clear button.
void build_filter_bar(const std::string& upper, const std::string& search_var, std::function<void()> filter,
                      std::function<void()> clear_filter) {
  const std::string bar = upper + ".bar";
  tk::call({"ttk::frame", bar});
  tk::call({"pack", bar, "-fill", "x", "-padx", 8, "-pady", tk::list({8, 4})});
  tk::call({"ttk::label", bar + ".label", "-text", "検索:"});
  tk::call({"pack", bar + ".label", "-side", "left"});
  const std::string entry = bar + ".entry";
  tk::call({"ttk::entry", entry, "-textvariable", search_var, "-width", 40});
  tk::call({"pack", entry, "-side", "left", "-padx", 6});
  tk::bind(entry, "<KeyRelease>", std::move(filter));
  const std::string clear = bar + ".clear";
  tk::call({"ttk::button", clear, "-text", "クリア", "-style", "Custom.TButton"});
  tk::call({clear, "configure", "-command", tk::command(clear, std::move(clear_filter))});
  tk::call({"pack", clear, "-side", "left"});
}

struct ListParts {
  std::string tree, scroll, buttons;
};

// The list with its scroll bar and, beside them, the two buttons that move the selected
// rows (change_type gets "案件" or "人").
ListParts build_list(const std::string& upper, const std::function<void(const std::string&)>& change_type) {
  const std::string area = upper + ".list";
  tk::call({"ttk::frame", area});
  tk::call({"pack", area, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", tk::list({0, 6})});
  tk::call({"grid", "rowconfigure", area, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", area, 0, "-weight", 1});
  const std::string tree = area + ".tree";
  tk::call({"ttk::treeview", tree, "-columns", std::vector<std::string>{"time", "subject", "type"}, "-show",
            "headings", "-selectmode", "extended", "-height", 1});
  tk::call({tree, "heading", "time", "-text", "時間"});
  tk::call({tree, "heading", "subject", "-text", "件名"});
  tk::call({tree, "heading", "type", "-text", "分類"});
  tk::call({tree, "column", "time", "-width", kTimeWidth, "-anchor", "w"});
  tk::call({tree, "column", "subject", "-width", kSubjectWidth, "-anchor", "w"});
  tk::call({tree, "column", "type", "-width", kTypeWidth, "-anchor", "center"});
  const std::string scroll = area + ".scroll";
  tk::call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", tk::list({tree, "yview"})});
  tk::call({tree, "configure", "-yscrollcommand", tk::list({scroll, "set"})});
  tk::call({"grid", tree, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::call({"grid", scroll, "-row", 0, "-column", 1, "-sticky", "ns"});
  const std::string buttons = area + ".buttons";
  tk::call({"ttk::frame", buttons});
  tk::call({"grid", buttons, "-row", 0, "-column", 2, "-sticky", "ns", "-padx", tk::list({8, 0})});
  for (const char* type : {"案件", "人"}) {
    const std::string b = buttons + (std::string(type) == "案件" ? ".anken" : ".person");
    const std::string t = type;
    tk::call({"ttk::button", b, "-text", t + "に変更", "-width", 12, "-style", "Custom.TButton"});
    tk::call({b, "configure", "-command", tk::command(b, [change_type, t] { change_type(t); })});
    tk::call({"pack", b, "-pady", 4});
  }
  return {tree, scroll, buttons};
}

// The body text under the list, with its scroll bar; returns the text widget.
std::string build_body_pane(const std::string& lower) {
  const std::string frame = lower + ".body";
  tk::call({"ttk::frame", frame});
  tk::call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", tk::list({0, 8})});
  const std::string body = frame + ".text";
  // Both panes ask for little height, so the window's height is shared 3 to 2.
  tk::call({"text", body, "-font", tk::font("Meiryo UI", 11), "-wrap", "char", "-height", 1});
  const std::string body_scroll = frame + ".scroll";
  tk::call({"ttk::scrollbar", body_scroll, "-orient", "vertical", "-command", tk::list({body, "yview"})});
  tk::call({body, "configure", "-yscrollcommand", tk::list({body_scroll, "set"})});
  tk::call({"pack", body, "-side", "left", "-fill", "both", "-expand", 1});
  tk::call({"pack", body_scroll, "-side", "right", "-fill", "y"});
  return body;
}

}  // namespace

// ---- opening and closing ---------------------------------------------------------------

void MailApp::toggle_other_display() {
  if (show_other_var.get()) {
    open_other_window();
  } else {
    close_other_window();
  }
}

void MailApp::open_other_window() {
  if (other_.other_win && other_.other_win->exists()) {
    const std::string win = other_.other_win->path();
    tk::call({"wm", "deiconify", win});
    tk::call({"wm", "transient", win, root});
    tk::call({"raise", win});
    tk::call({"focus", "-force", win});
    refresh_other_window();
    return;
  }
  const std::string win = tk::new_path(root, "other");
  tk::call({"toplevel", win});
  other_.other_win = tk::WindowRef(win);
  tk::call({"wm", "title", win, "その他一覧（分類変更可）"});
  tk::call({"wm", "geometry", win, std::to_string(kOtherWidth) + "x" + std::to_string(kOtherHeight)});
  tk::call({"wm", "minsize", win, 900, 500});
  tk::call({"wm", "protocol", win, "WM_DELETE_WINDOW", tk::command(win, [this] { _on_close_other_window(); })});
  reclassify::set_program_icon(win);
  other_.other_source = std::make_shared<reclassify::OtherSource>();
  // What the window kept goes with it, its filter's variable too.
  other_.other_search_var = tk::WindowVar(win, "other_search").name();
  tk::on_destroyed(win, [this, alive = life_.alive, win, source = other_.other_source] {
    source->clear();
    if (*alive && other_.other_win && other_.other_win->path() == win) {
      other_.other_tree.clear();
      other_.other_body.clear();
    }
  });

  const auto [upper, lower] = build_panes(win);
  build_filter_bar(upper, other_.other_search_var, [this] { _other_apply_filter(); }, [this] {
    tk::call({"set", other_.other_search_var, ""});
    _other_apply_filter();
  });
  const ListParts list = build_list(upper, [this](const std::string& type) { change_type_from_other(type); });
  other_.other_tree = list.tree;
  other_.other_body = build_body_pane(lower);

  try {
    fit_other_columns(list.tree, list.scroll, list.buttons);
  } catch (const std::exception&) {
    // The columns keep the widths they were made with.
  }

  tk::bind(list.tree, "<<TreeviewSelect>>", [this] { _on_select_other_row(); });
  refresh_other_window();
  _set_other_body_text("");
}

void MailApp::close_other_window() {
  if (other_.other_win && other_.other_win->exists()) tk::call({"destroy", other_.other_win->path()});
}

void MailApp::_on_close_other_window() {
  show_other_var.set(false);
  close_other_window();
}

// ---- the list --------------------------------------------------------------------------

std::string MailApp::_get_other_source_csv_path() const { return main_window_.main_csv_path; }

bool MailApp::refresh_other_window() {
  if (other_.other_tree.empty() || !other_.other_win || !other_.other_win->exists() || !tk::exists(other_.other_tree))
    return true;
  tk::call({other_.other_tree, "delete", tk::call_obj({other_.other_tree, "children", ""})});
  const std::string path = _get_other_source_csv_path();
  std::vector<reclassify::OtherEntry> entries;
  try {
    entries = other_.other_source->refresh(path);
  } catch (const std::exception& e) {
    tk::call({"tk_messageBox", "-parent", root, "-icon", "error", "-title", "読込エラー", "-message",
              path + " の読込に失敗しました:\n" + e.what()});
    return false;
  }
  other_._other_rows_all = entries;
  _populate_other_tree(std::move(entries));
  return true;
}

void MailApp::_populate_other_tree(std::vector<std::array<std::string, 3>> rows) {
  if (other_.other_tree.empty() || !tk::exists(other_.other_tree)) return;
  tk::call({other_.other_tree, "delete", tk::call_obj({other_.other_tree, "children", ""})});
  // No columns are laid out while the items go in: a third faster with many rows.
  tk::call({other_.other_tree, "configure", "-displaycolumns", ""});
  std::vector<tk::Obj> argv{other_.other_tree, "insert", "", "end", "-values", tk::Obj()};
  for (const auto& r : rows) {
    using reclassify::OTHER_SUBJECT, reclassify::OTHER_TIME, reclassify::OTHER_TYPE;
    argv[5] = tk::list({tk::Obj(r[OTHER_TIME]), tk::Obj(r[OTHER_SUBJECT]), tk::Obj(r[OTHER_TYPE])});
    tk::call_obj(argv);
  }
  other_._other_rows_shown = std::move(rows);
  tk::call({other_.other_tree, "configure", "-displaycolumns", std::vector<std::string>{"time", "subject", "type"}});
}

std::vector<const std::array<std::string, 3>*> MailApp::_other_rows_of(const std::vector<std::string>& items) const {
  // The list holds exactly the items of the last fill, in its order (nothing else adds or
  // takes one), so an item's place is its entry's. One item: its place; several: the
  // places of all the items at once.
  std::vector<std::size_t> places;
  if (items.size() == 1) {
    places.push_back(static_cast<std::size_t>(tk::call_int({other_.other_tree, "index", items.front()})));
  } else if (!items.empty()) {
    std::unordered_map<std::string, std::size_t> place;
    const std::vector<std::string> all = tk::call_list({other_.other_tree, "children", ""});
    for (std::size_t i = 0; i < all.size(); ++i) place.emplace(all[i], i);
    for (const auto& item : items) {
      const auto it = place.find(item);
      places.push_back(it == place.end() ? other_._other_rows_shown.size() : it->second);
    }
  }
  std::vector<const std::array<std::string, 3>*> out;
  for (std::size_t i : places)
    out.push_back(i < other_._other_rows_shown.size() ? &other_._other_rows_shown[i] : nullptr);
  return out;
}

void MailApp::_other_apply_filter() {
  const std::string term = entry_var_text(other_.other_search_var);
  _populate_other_tree(other_.other_source ? other_.other_source->filter(other_._other_rows_all, term)
                                           : reclassify::filter_other(other_._other_rows_all, term));
}

// ---- the body --------------------------------------------------------------------------

void MailApp::_on_select_other_row() {
  if (other_.other_tree.empty() || other_.other_body.empty() || !tk::exists(other_.other_tree) ||
      !tk::exists(other_.other_body))
    return;
  const std::vector<std::string> selected = tk::call_list({other_.other_tree, "selection"});
  if (selected.empty()) {
    _set_other_body_text("");
    return;
  }
  // The selection comes in list order: the first is the topmost.
  const std::array<std::string, 3>* entry = _other_rows_of({selected.front()}).front();
  const std::string time = entry ? (*entry)[reclassify::OTHER_TIME] : std::string();
  const std::string subject = entry ? (*entry)[reclassify::OTHER_SUBJECT] : std::string();
  std::optional<std::string> body;
  try {
    body = other_.other_source->body(_get_other_source_csv_path(), time, subject);
  } catch (const std::exception& e) {
    _set_other_body_text(std::string("[読込エラー]\n") + e.what());
    return;
  }
  if (!body) {
    _set_other_body_text("[該当行が見つかりません]");
    return;
  }
  std::string shown;
  try {
    shown = strip_subject_from_body(subject, strip_html_tags(*body));
  } catch (const std::exception&) {
    shown = *body;
  }
  _set_other_body_text(shown);
}

void MailApp::_set_other_body_text(const std::string& text) {
  if (other_.other_body.empty() || !tk::exists(other_.other_body)) return;
  display::show_text_with_links(other_.other_body, text);
}

void MailApp::_show_other_body(const std::string& time_str, const std::string& subject) {
  std::string raw;
  try {
    const reclassify::CsvTable t = reclassify::read_csv_all_rows(_get_other_source_csv_path());
    const std::string* found = reclassify::find_body(t.rows, time_str, subject);
    if (!found) {
      platform::console_line("[OTHER] 該当行なし: " + time_str + " " + subject);
      return;
    }
    raw = *found;
  } catch (const std::exception& e) {
    platform::console_line(std::string("[OTHER] CSV読込失敗: ") + e.what());
    return;
  }
  std::string shown;
  try {
    shown = strip_subject_from_body(subject, strip_html_tags(raw));
  } catch (const std::exception&) {
    shown = raw;
  }
  const std::string win = tk::new_path(root, "other_body");
  tk::call({"toplevel", win});
  tk::call({"wm", "title", win, subject.empty() ? std::string("本文") : subject});
  tk::call({"wm", "geometry", win, "600x480"});
  const std::string t = win + ".text";
  tk::call({"text", t, "-font", tk::font("Meiryo UI", 11), "-wrap", "char"});
  tk::call({"pack", t, "-fill", "both", "-expand", 1, "-padx", 8, "-pady", 8});
  tk::call({t, "insert", "1.0", shown});
  // The links are drawn as links, without a click to open them.
  tk::call({t, "tag", "configure", "url", "-foreground", "blue", "-underline", 1});
  display::TextIndexer index(shown);
  for (const display::Link& l : display::body_links(shown)) {
    const std::string from = index.index(l.begin);
    tk::call({t, "tag", "add", "url", from, index.index(l.end)});
  }
  tk::call({t, "configure", "-state", "disabled"});
}

// ---- moving the selected rows ----------------------------------------------------------

void MailApp::change_type_from_other(const std::string& new_type) {
  std::vector<std::string> selected;
  if (!other_.other_tree.empty() && tk::exists(other_.other_tree))
    selected = tk::call_list({other_.other_tree, "selection"});
  if (selected.empty()) {
    show_custom_dialog("変更失敗", "対象行が見つかりません。", "warning");
    return;
  }
  std::set<reclassify::RowKey> keys;
  for (const auto* v : _other_rows_of(selected))
    if (v) keys.insert({(*v)[reclassify::OTHER_TIME], (*v)[reclassify::OTHER_SUBJECT]});
  std::size_t moved = 0;
  try {
    moved = reclassify::move_other_rows(main_window_.main_csv_path, app::裏更新ファイル, keys, new_type);
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] 分類の変更を保存できません: ") + e.what());
    show_custom_dialog("保存エラー", reclassify::save_failure_message(e), "error");
    return;
  }
  if (moved == 0) {
    show_custom_dialog("変更失敗", "対象行が見つかりません。", "warning");
    return;
  }
  platform::console_line("✅ 裏更新結果.csv に分類修正を反映しました");
  const std::string done = std::to_string(moved) + "件を「" + new_type + "」に変更";
  bool refreshed = false;
  try {
    load_from_csv();
    refreshed = refresh_other_window();  // a failed read has shown its own error box
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] 分類変更後の再読込に失敗しました: ") + e.what());
  }
  if (!refreshed) {
    // The files hold the change; only the windows could not show it.
    show_custom_dialog("更新", done + "して保存しました。\n画面を更新できませんでした。", "warning");
    return;
  }
  show_custom_dialog("更新", done + "しました。", "info");
  later(300, [this] { _bring_other_to_front(); });
}

void MailApp::_bring_other_to_front() {
  if (!other_.other_win || !other_.other_win->exists()) {
    open_other_window();
    return;
  }
  try {
    const std::string win = other_.other_win->path();
    tk::call({"wm", "deiconify", win});
    tk::call({"raise", win});
    tk::call({"focus", "-force", win});
    refresh_other_window();
  } catch (const std::exception& e) {
    platform::console_line(std::string("[その他ウィンドウの前面化エラー] ") + e.what());
  }
}
