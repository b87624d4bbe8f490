// The main window: its layout, bindings and panel, the worker hand-over, the matching
// stop flag and the close sequence.
#include "mainwindow/MailApp.h"

#include <unistd.h>

#include "accounts/settings_window.h"
#include "app/dialogs.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/startup.h"
#include "app/state.h"
#include "mail/tls.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tk/photo.h"
#include "tk/theme.h"

namespace {

std::string child(const std::string& parent, const std::string& name) {
  return parent == "." ? "." + name : parent + "." + name;
}

tk::Obj pair(int a, int b) { return tk::Obj(std::vector<tk::Obj>{a, b}); }

int next_var_id() {
  static int n = 0;
  return ++n;
}

// One step of stopping a matching or closing the window: the steps after it run and the
// window goes whatever it meets.
void best_effort(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    // Passed over on purpose: a step that fails must not keep the window open or running.
  }
}

}  // namespace

BoolVar::BoolVar(std::string name, bool initial) : name_(std::move(name)) { set(initial); }

bool BoolVar::get() const {
  if (name_.empty()) return false;
  try {
    return tk::call_bool({"set", name_});
  } catch (const tk::TclError&) {
    return false;
  }
}

void BoolVar::set(bool on) const {
  if (!name_.empty()) tk::call({"set", name_, on ? 1 : 0});
}

MailApp::MailApp(std::string root_window, MailAppOptions opts)
    : options(std::move(opts)), root(std::move(root_window)), seen_map(app::ensure_seen_map()) {
  platform::tune_allocator();
  _ensure_match_cancel();
}

void MailApp::start() {
  if (life_.started) return;
  life_.started = true;
  allowed_accounts.clear();
  for (const auto& a : app::ACCOUNTS)
    if (!a.email.empty()) allowed_accounts.push_back(a);
  life_.close_command = tk::Command(tk::make_fn([this] { _on_main_close(); }));
  tk::call({"wm", "protocol", root, "WM_DELETE_WINDOW", life_.close_command.name()});

  // The first retrieval starts right after the window is built: what its connections need
  // first is made meanwhile.
  start_worker(platform::AtExit::join, [](const platform::StopToken&) { mail::prepare_tls(); });
  open_first_connection_ahead();
  tk::use_litera_theme();
  app::setup_named_styles();
  tk::call({"ttk::style", "map", "MatchRunning.TButton", "-background",
            std::vector<std::string>{"active", "#2563EB", "disabled", "#93C5FD"}, "-foreground",
            std::vector<std::string>{"disabled", "#ffffff"}});

  accounts_.settings_window.reset();
  tk::call({"wm", "title", root, "Tavirel"});
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", root}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", root}));
  tk::call({"wm", "geometry", root,
            tk::geometry(1200, 700, tk::floor_div(sw, 2) - 600, tk::floor_div(sh, 2) - 350)});

  lists.reset_view();
  build_window();

  // The start of the periodic retrieval loads the file again; when it is still as this load
  // read it, that second load is left out.
  const std::string path = app::get_classify_csv_path();
  const std::optional<platform::FileStamp> before = platform::file_stamp(path);
  if (load_lists_or_tell() && before && before == platform::file_stamp(path)) main_window_.loaded_at_start = before;
  start_auto_update();
}

bool MailApp::load_lists_or_tell() {
  try {
    load_from_csv();
    return true;
  } catch (const std::exception& e) {
    // The file stays as it is: the window works with empty lists, and a retrieval,
    // which reads the file first, fails with the same reason instead of writing it.
    platform::console_line(std::string("[ERROR] 一覧を読み込めません: ") + e.what());
    app::show_custom_info_popup(root, std::string("メール分類結果.csv を読み込めません。\n") + e.what(), "エラー");
    return false;
  }
}

MailApp::~MailApp() {
  // A matching worker may still hand results over; it is told to stop and ends first, while
  // all is in place.
  if (matching_._match_cancel) matching_._match_cancel->set();
  _join_matching_workers();
  *life_.alive = false;
  stop_workers();
  if (retrieval_._auto_update_timer) retrieval_._auto_update_timer->cancel();
  if (!life_.started || !tk::have_interp() || !tk::exists(root)) return;
  // Every window on the root goes with the object its callbacks call: the lists, the
  // panel, the popups and the windows that the later subsystems opened.
  try {
    for (const std::string& w : tk::call_list({"winfo", "children", root})) tk::call({"destroy", w});
    tk::call({"wm", "protocol", root, "WM_DELETE_WINDOW", ""});
    // What waits for those windows' destruction (tk::on_destroyed) runs while the object
    // it may call is still there.
    tk::call({"update", "idletasks"});
  } catch (const tk::TclError&) {
    // A window already on its way out: Tk ends it with the root.
  }
}

void MailApp::build_window() {
  tk::call({"grid", "rowconfigure", root, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", root, 0, "-weight", 1});
  const std::string main = child(root, "main");
  tk::call({"frame", main, "-borderwidth", 0});
  tk::call({"grid", main, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::call({"grid", "columnconfigure", main, 0, "-weight", 1});
  tk::call({"grid", "columnconfigure", main, 1, "-weight", 1});
  tk::call({"grid", "columnconfigure", main, 2, "-weight", 0, "-minsize", 150});
  tk::call({"grid", "rowconfigure", main, 0, "-weight", 0});
  tk::call({"grid", "rowconfigure", main, 1, "-weight", 1});

  build_lists(main);

  main_window_.mail_menu = child(root, "mail_menu");
  tk::call({"menu", main_window_.mail_menu, "-tearoff", 0});
  tk::call({main_window_.mail_menu, "add", "command", "-label", "既読にする (R)", "-command",
            tk::command(main_window_.mail_menu, [this] { _mark_selected_seen(true); })});
  tk::call({main_window_.mail_menu, "add", "command", "-label", "未読にする (U)", "-command",
            tk::command(main_window_.mail_menu, [this] { _mark_selected_seen(false); })});
  bind_lists();
  main_window_.main_csv_path = app::メール分類ファイル;

  const std::string panel = child(main, "panel");
  tk::call({"frame", panel});
  tk::call({"grid", panel, "-row", 1, "-column", 2, "-sticky", "ns", "-padx", 5, "-pady", 5});
  build_panel(panel);
}

void MailApp::build_lists(const std::string& main) {
  const tk::Obj title_font = tk::font("Meiryo", 18, "bold");
  const std::pair<const char*, const char*> titles[] = {{"anken_title", "案\u3000件\u3000情\u3000報"},
                                                        {"person_title", "要\u3000員\u3000情\u3000報"}};
  for (int col = 0; col < 2; ++col) {
    const std::string t = child(main, titles[col].first);
    tk::call({"label", t, "-text", titles[col].second, "-font", title_font});
    tk::call({"grid", t, "-row", 0, "-column", col, "-pady", pair(5, 0)});

    const std::string frame = child(main, col == 0 ? "anken_frame" : "person_frame");
    tk::call({"frame", frame, "-borderwidth", 1, "-relief", "solid"});
    tk::call({"grid", frame, "-row", 1, "-column", col, "-sticky", "nsew", "-padx", 5, "-pady", 5});
    const std::string tree = child(frame, "tree");
    tk::call({"ttk::treeview", tree, "-columns", std::vector<std::string>{"time", "subject", "fix"},
              "-show", "headings", "-height", 25, "-selectmode", "extended"});
    tk::call({tree, "heading", "time", "-text", "時間"});
    tk::call({tree, "heading", "subject", "-text", "件名"});
    tk::call({tree, "heading", "fix", "-text", "✓"});
    tk::call({tree, "column", "time", "-width", 130, "-anchor", "w", "-stretch", 0});
    tk::call({tree, "column", "subject", "-width", 250, "-anchor", "w", "-stretch", 1});
    tk::call({tree, "column", "fix", "-width", 40, "-minwidth", 40, "-anchor", "center", "-stretch", 0});
    tk::call({"pack", tree, "-fill", "both", "-expand", 1});
    tk::call({tree, "tag", "configure", "unread", "-font", tk::font("Meiryo UI", 9, "bold"),
              "-foreground", "#0F6CBD"});
    (col == 0 ? anken_tree : person_tree) = tree;
  }
}

void MailApp::bind_lists() {
  for (const std::string* tree : {&anken_tree, &person_tree}) {
    const std::string t = *tree;
    const std::string other = t == anken_tree ? person_tree : anken_tree;
    const bool project = t == anken_tree;
    tk::bind(t, "<Button-3>", [this, t](const tk::Args& a) {
      _ctx(std::stoi(a.at(0)), std::stoi(a.at(1)), std::stoi(a.at(2)), t);
    }, {"%y", "%X", "%Y"});
    tk::bind(t, "<KeyPress-r>", [this] { _mark_selected_seen(true); });
    tk::bind(t, "<KeyPress-u>", [this] { _mark_selected_seen(false); });
    tk::bind(t, "<Double-1>", [this, t, project](const tk::Args& a) {
      // The opening looks in filtered_rows itself first.
      _on_double_click_and_mark_seen(std::stoi(a.at(0)), t, project ? lists.案件リスト() : lists.人リスト());
    }, {"%y"});
    tk::bind(t, "<<TreeviewSelect>>", [this, t, other] { _on_tree_select_proxy(t, other); });
    tk::bind(t, "<Button-1>", [this, t, project](const tk::Args& a) {
      toggle_fix_flag(std::stoi(a.at(0)), std::stoi(a.at(1)), t, project ? lists.案件リスト() : lists.人リスト());
    }, {"%x", "%y"});
  }
}

// The right panel as it is built: its frame, the label font, and the running number that
// names its unnamed widgets in the order made.
struct MailApp::Panel {
  std::string path;
  tk::Obj label_font;
  int n = 0;

  std::string next(const char* stem) { return child(path, std::string(stem) + std::to_string(++n)); }
  // A width in characters is kept as the least width: a stand-in font's full-width kana
  // need more room than the named family's narrow ones.
  static void button(const std::string& b, const char* text, int width, std::function<void()> fn) {
    tk::call({"ttk::button", b, "-text", text, "-style", "Custom.TButton", "-padding", pair(5, 3), "-width", -width});
    tk::call({b, "configure", "-command", tk::command(b, std::move(fn))});
  }
  void label(const char* text) {
    const std::string l = next("label");
    tk::call({"label", l, "-text", text, "-font", label_font});
    tk::call({"pack", l});
  }
  // A search field: Return in it runs the search.
  void entry(MailApp& app, std::string& field, const char* stem) const {
    field = child(path, stem);
    tk::call({"entry", field, "-font", label_font, "-width", 15});
    tk::call({"pack", field, "-pady", 2});
    tk::bind(field, "<Return>", [&app] { app.search_data(); });
  }
  // A frame holding buttons side by side.
  std::string row() {
    const std::string r = next("row");
    tk::call({"frame", r});
    tk::call({"pack", r, "-pady", 4});
    return r;
  }
};

void MailApp::build_update_row(Panel& p) {
  const std::string row1 = p.row();
  update_btn = child(row1, "update_btn");
  Panel::button(update_btn, "\u3000更\u3000新\u3000", 8, [this] { update_data(); });
  tk::call({"pack", update_btn, "-side", "left", "-padx", 4});
  main_window_.ai_btn2 = child(row1, "ai_btn2");
  Panel::button(main_window_.ai_btn2, "\u3000設\u3000定\u3000", 8, [this] { open_settings(); });
  tk::call({"pack", main_window_.ai_btn2, "-side", "left", "-padx", 4});
  tk::bind(main_window_.ai_btn2, "<Return>", [this] { open_settings(); });
  // Kept present at all times; a retrieval replaces it with its popup's bar.
  retrieval_.progress = child(tk::call({"winfo", "parent", p.path}), "progress");
  tk::call({"ttk::progressbar", retrieval_.progress, "-orient", "horizontal", "-mode", "determinate", "-length", 200});
}

void MailApp::build_search_fields(Panel& p) {
  const struct {
    const char* label;
    std::string* field;
    const char* name;
  } fields[] = {{"件名から検索", &main_window_.entry_subject, "entry_subject"},
                {"本文検索", &main_window_.entry_body, "entry_body"},
                {"本文検索（追加条件）", &main_window_.entry2_body, "entry2_body"},
                {"本文検索（追加条件）", &main_window_.entry3_body, "entry3_body"},
                {"本文検索（追加条件）", &main_window_.entry4_body, "entry4_body"},
                {"金額検索（±３万円）", &main_window_.entry_price, "entry_price"}};
  for (const auto& f : fields) {
    p.label(f.label);
    p.entry(*this, *f.field, f.name);
  }
  const std::string hint = p.next("hint");
  tk::call({"label", hint, "-text", "※\u3000例：60万 → 60 と入力", "-font", tk::font("Meiryo UI", 8),
            "-foreground", "gray"});
  tk::call({"pack", hint, "-pady", pair(0, 5)});

  main_window_.search_btn = child(p.path, "search_btn");
  Panel::button(main_window_.search_btn, "\u3000検\u3000索\u3000", 8, [this] { search_data(); });
  tk::call({"pack", main_window_.search_btn, "-pady", 4});
  tk::bind(main_window_.search_btn, "<Return>", [this] { search_data(); });
}

void MailApp::build_matching_row(Panel& p) {
  const std::string row2 = p.row();
  ai_btn = child(row2, "ai_btn");
  Panel::button(ai_btn, "選んでマッチ", 8, [this] { ai_matching_selected(); });
  tk::call({"pack", ai_btn, "-side", "left", "-pady", 2});
  list_matching_btn = child(row2, "list_matching_btn");
  Panel::button(list_matching_btn, "簡単マッチ", 8, [this] { list_matching_selected(); });
  tk::call({"pack", list_matching_btn, "-side", "left", "-padx", 5});
  // The tooltip and the two reason maps belong with the matching row.
  main_window_.tooltip_label = child(root, "tooltip_label");
  tk::call({"label", main_window_.tooltip_label, "-text", "", "-background", "lightyellow", "-relief", "solid",
            "-borderwidth", 2, "-font", tk::font("Meiryo", 10), "-justify", "left", "-padx", 5, "-pady", 3});
  lists.clear_reasons();
}

void MailApp::build_view_buttons(Panel& p) {
  main_window_.ai_btn3 = child(p.path, "ai_btn3");
  Panel::button(main_window_.ai_btn3, "振分け違うよ", 12, [this] { handle_ai_mismatch(); });
  tk::call({"pack", main_window_.ai_btn3, "-padx", 4});
  main_window_.reset_btn = child(p.path, "reset_btn");
  Panel::button(main_window_.reset_btn, "表示リセット", 12, [this] { reset_view(); });
  tk::call({"pack", main_window_.reset_btn, "-pady", 2});
  buttons = {update_btn, main_window_.ai_btn2, main_window_.search_btn, ai_btn, list_matching_btn,
             main_window_.ai_btn3, main_window_.reset_btn};
}

void MailApp::build_check_boxes(Panel& p) {
  const int id = next_var_id();
  show_body_var = BoolVar("::tavirel_show_body_var" + std::to_string(id), false);
  simple_mailer_var = BoolVar("::tavirel_simple_mailer_var" + std::to_string(id), true);
  show_other_var = BoolVar("::tavirel_show_other_var" + std::to_string(id), false);
  // A check box on `var`; `command`, when given, runs on each click.
  const auto check = [&p](std::string& box, const char* name, const char* text, const BoolVar& var, int pad_top,
                          std::function<void()> command) {
    box = child(p.path, name);
    tk::call({"checkbutton", box, "-text", text, "-variable", var.name()});
    if (command) tk::call({box, "configure", "-command", tk::command(box, std::move(command))});
    tk::call({"pack", box, "-pady", pair(pad_top, 0)});
  };
  check(main_window_.show_body_check, "show_body_check", "選択本文表示ON/OFF", show_body_var, 10,
        [this] { toggle_body_display(); });
  check(main_window_.simple_mailer_check, "simple_mailer_check", "ブラウザ表示ON/OFF", simple_mailer_var, 8, {});
  check(main_window_.show_other_check, "show_other_check", "その他一覧表示ON/OFF", show_other_var, 4,
        [this] { toggle_other_display(); });
}

// The logo at the bottom of the panel; without its file (or with one that cannot be
// decoded) the frame stays empty.
void MailApp::build_logo(Panel& p) {
  main_window_.logo_frame = child(p.path, "logo_frame");
  tk::call({"frame", main_window_.logo_frame});
  tk::call({"pack", main_window_.logo_frame, "-side", "bottom", "-pady", pair(10, 5)});
  const std::string logo = app::resource_path("h_logo.png");
  if (::access(logo.c_str(), F_OK) != 0) {
    platform::console_line("[警告] ロゴ画像が見つかりません: " + logo);
    return;
  }
  try {
    main_window_.logo_img = tk::load_scaled_photo(logo, 40, 20, tk::Filter::cubic, root);
    main_window_.logo_label = child(main_window_.logo_frame, "logo_label");
    tk::call({"label", main_window_.logo_label, "-image", main_window_.logo_img, "-background",
              tk::cget(main_window_.logo_frame, "-background")});
    tk::call({"pack", main_window_.logo_label});
  } catch (const std::exception& e) {
    // An undecodable file counts as a missing one.
    main_window_.logo_img.clear();
    main_window_.logo_label.clear();
    platform::console_line("[警告] ロゴ画像を読み込めません: " + logo + " (" + e.what() + ")");
  }
}

void MailApp::build_panel(const std::string& panel) {
  Panel p{panel, tk::font("Meiryo UI", 10)};
  build_update_row(p);
  build_search_fields(p);
  build_matching_row(p);
  build_view_buttons(p);
  build_check_boxes(p);
  build_logo(p);
}

void MailApp::open_settings() { accounts::open_account_settings(root, *this); }

std::optional<mainwindow::Side> MailApp::side_of(const std::string& tree) const {
  if (tree.empty()) return std::nullopt;
  if (tree == anken_tree) return mainwindow::Side::anken;
  if (tree == person_tree) return mainwindow::Side::person;
  return std::nullopt;
}

const std::string& MailApp::tree_of(mainwindow::Side side) const {
  return side == mainwindow::Side::anken ? anken_tree : person_tree;
}

void MailApp::disable_all_buttons() {
  for (const auto& b : buttons)
    if (tk::exists(b)) tk::call({b, "configure", "-state", "disabled"});
}

void MailApp::enable_all_buttons() {
  for (const auto& b : buttons)
    if (tk::exists(b)) tk::call({b, "configure", "-state", "normal"});
}

void MailApp::_ctx(int y, int x_root, int y_root, const std::string& tree) {
  const std::string item = tk::call({tree, "identify", "row", 0, y});
  if (item.empty()) return;
  tk::call({tree, "selection", "set", std::vector<std::string>{item}});
  try {
    tk::call({"tk_popup", main_window_.mail_menu, x_root, y_root});
  } catch (const tk::TclError&) {
    // Not shown: the grab is released below all the same.
  }
  try {
    tk::call({"grab", "release", main_window_.mail_menu});
  } catch (const tk::TclError&) {
    // No grab to release: the menu took none.
  }
}

// ---- hand-over, matching stop flag, close -------------------------------------------

void MailApp::_ui(std::function<void()> fn) { ui_hand_over()(std::move(fn)); }

std::function<void(std::function<void()>)> MailApp::ui_hand_over() const {
  return [alive = life_.alive](std::function<void()> fn) {
    try {
      tk::post([alive, fn = std::move(fn)] {
        if (*alive) fn();
      });
    } catch (...) {
      // A hand-over that cannot be queued is dropped.
    }
  };
}

bool MailApp::start_worker(platform::AtExit at_exit, std::function<void(const platform::StopToken&)> fn) {
  // Ended runs leave the list as new ones come.
  std::erase_if(life_.workers, [](const auto& w) { return !w.second.running(); });
  platform::BackgroundRuns::Run run = platform::background().start(at_exit, std::move(fn));
  if (!run) return false;
  life_.workers.emplace_back(at_exit, std::move(run));
  return true;
}

void MailApp::stop_workers() {
  for (const auto& [at_exit, run] : life_.workers) run.request_stop();
  const auto until = std::chrono::steady_clock::now() + options.worker_grace;
  for (const auto& [at_exit, run] : life_.workers) {
    if (at_exit == platform::AtExit::join) {
      while (!run.wait_for(std::chrono::seconds(1))) {
      }
    } else {
      run.wait_for(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                until - std::chrono::steady_clock::now())));
    }
  }
  life_.workers.clear();
}

tk::Timer MailApp::later(int ms, std::function<void()> fn) {
  return tk::after(ms, [alive = life_.alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

std::optional<std::string> MailApp::_safe_tree_item(const std::string& tree, const std::string& iid,
                                                    const std::vector<tk::Obj>& options) {
  try {
    if (tree.empty() || !tk::exists(tree)) return std::nullopt;
    if (!tk::call_bool({tree, "exists", iid})) return std::nullopt;
    std::vector<tk::Obj> argv{tree, "item", iid};
    argv.insert(argv.end(), options.begin(), options.end());
    return tk::call(argv);
  } catch (...) {
    return std::nullopt;
  }
}

void MailApp::_ensure_match_cancel() {
  if (!matching_._match_cancel) matching_._match_cancel = std::make_shared<app::EventFlag>();
}

void MailApp::cancel_matching() {
  _ensure_match_cancel();
  matching_._match_cancel->set();
  best_effort([this] { app::close_matching_popup(*this); });
}

bool MailApp::_is_match_cancelled() const { return matching_._match_cancel && matching_._match_cancel->is_set(); }

void MailApp::_on_main_close() {
  best_effort([this] { cancel_matching(); });
  best_effort([] { app::_clear_temp_attachment_cache(); });
  best_effort([this] { stop_auto_update(); });
  best_effort([this] {
    if (tk::exists(root)) tk::call({"destroy", root});
  });
}

bool MailApp::_matching_in_progress() const {
  // A selected matching is under way while its popup stands.
  return matching_.matching_popup && matching_.matching_popup->exists();
}

void MailApp::_destroy_when_matching_stopped() {
  if (_matching_in_progress()) {
    later(100, [this] { _destroy_when_matching_stopped(); });
    return;
  }
  best_effort([this] {
    if (tk::exists(root)) tk::call({"destroy", root});
  });
}

void MailApp::_on_close_main() {
  if (_matching_in_progress()) {
    try {
      const std::string answer =
          tk::call({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "確認", "-message",
                    "マッチングを停止して終了しますか？", "-parent", root});
      if (answer == "no") return;
    } catch (...) {
      // Not asked: the window closes as after a yes.
    }
    cancel_matching();
  }
  _destroy_when_matching_stopped();
}
