#pragma once
// The main window. The class is declared once, here; each member is defined in the
// folder of the subsystem it belongs to, so this header is the index of the interface.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "accounts/connect_options.h"
#include "accounts/records.h"
#include "app/classification.h"
#include "app/event_flag.h"
#include "app/seen_map.h"
#include "mainwindow/attachment_list.h"
#include "mainwindow/list_columns.h"
#include "mainwindow/list_model.h"
#include "platform/concurrency.h"
#include "platform/platform.h"
#include "tk/tk.h"
#include "tk/widgets.h"

class MailApp;
// Window code of the subsystems, outside the class, that writes their state (the friends
// of MailApp).
namespace accounts {
void open_account_settings(const std::string& parent, MailApp& app);
}
namespace app {
void show_matching_popup(MailApp& app);
void close_matching_popup(MailApp& app);
}
namespace compose {
class ComposeWindow;
}

namespace reclassify {
class OtherSource;
}
namespace retrieval {
struct FetchResult;
class UnrecordedMails;
class OpenedAhead;
}
namespace tk {
struct MailFrameSpec;
}

// A Tcl variable behind a check box, read and set from C++.
class BoolVar {
 public:
  BoolVar() = default;
  BoolVar(std::string name, bool initial);
  const std::string& name() const { return name_; }
  bool get() const;
  void set(bool on) const;

 private:
  std::string name_;
};

// What a window showing a mail (a body window, a preview, the hidden stand-in built
// from the list selection) carries, so that a reply or a forward can be built from it.
// Widget paths and Tcl variable names; "" where the window has none.
struct ComposeSource {
  std::string window;                 // the toplevel itself
  std::string _sm_title;              // label whose -text is the subject
  std::string _sm_from, _sm_to;       // read-only entries
  std::string _sm_from_var, _sm_to_var;
  std::string _sm_body;               // text widget
  std::optional<std::string> _sm_eml_path;
  bool _is_temp_preview = false;
  std::string _sm_attach_frame;
  std::vector<std::string> _sm_attach_items;
};

using ListMatchPair = mainwindow::ListMatchPair;
using ListMatchRow = mainwindow::ListMatchRow;
using ReasonMap = mainwindow::ReasonMap;

// What only tests change.
struct MailAppOptions {
  // The wait between periodic runs.
  std::chrono::milliseconds auto_update_period{600'000};
  // Ports and time-out of the runs' connections.
  accounts::ConnectOptions retrieval_connect;
  // How long the end of the window waits for a retrieval or retention that has been
  // asked to stop before it leaves it to the end of the process.
  std::chrono::milliseconds worker_grace{5000};
};

// The main window. Its life: the owner (main(), a test) constructs it, which touches no
// window; start() builds the window on the root, loads the lists and starts the periodic
// retrieval; the destructor asks its workers to stop and waits for them, then destroys
// every window on the root, so no callback outlives the object it calls.
//
// Its state: what several subsystems read (the root, the lists, their trees, the buttons,
// the check boxes, the accounts, the body windows, the list-match partners) is public,
// under the names the whole program uses. Each subsystem keeps the rest in one struct
// (XState, read by anyone through x_state()) that only the members that change it may
// write: its own members and, where named, the subsystem's window code outside the class.
class MailApp {
 public:
  explicit MailApp(std::string root, MailAppOptions options = {});
  ~MailApp();
  MailApp(const MailApp&) = delete;
  MailApp& operator=(const MailApp&) = delete;
  // Builds the main window on the (shown, themed) root, loads the lists and starts the
  // retrieval; returns when that is done (after the "no account" alert when there is none).
  // A main file that cannot be read is told to the user; the window then works with empty
  // lists. Once only.
  void start();
  bool started() const { return life_.started; }
  const MailAppOptions options;

  // ---- Application frame: the root, the common dialogs (app/) ----
  std::string root;

  // ---- Accounts and connections (accounts/) ----
  // The accounts a retrieval reads and whose seen flags the marking changes.
  accounts::AccountList allowed_accounts;
  // Opens the account settings window over the root (or raises the open one).
  void open_settings();
  // Written by the settings window's own code (open_account_settings) and start().
  struct AccountsState {
    // The open account settings window, if any.
    std::optional<tk::WindowRef> settings_window;
  };
  const AccountsState& accounts_state() const { return accounts_; }

  // ---- Mail retrieval: update button, periodic runs, back-file merge (mainwindow/) ----
  // The runs are retrieval::fetch_emails, on background runs of the window.
  void update_data();
  // Starts the run, whose result comes back to the UI thread.
  void _update_data_worker(const std::string& progress_bar);
  void start_auto_update();
  void 定期更新処理();
  void stop_auto_update();
  void merge_裏更新結果_to_メール分類結果();
  void copy_裏更新結果_to_メール分類結果_if_blank();
  // A finished run's rows and read states into the row lists and SEEN_MAP (UI thread).
  void install_run_result(retrieval::FetchResult& result);
  // What the runs keep between them; written by the members of retrieval_run_members.cpp
  // (and the panel, which makes the hidden bar).
  struct RetrievalState {
    bool _retrieval_running = false;
    std::string receiving_popup;
    bool first_run = false;
    bool _cleanup_scheduled = false;
    std::optional<tk::Timer> _auto_update_timer;
    bool _auto_update_stopped = false;
    // The mails the runs fetched and left out of the files on purpose, shared by every run of the window.
    std::shared_ptr<retrieval::UnrecordedMails> unrecorded_mails;
    // The bar whose value a retrieval sets: a hidden one, or the receiving popup's.
    std::string progress;
    // The first account's connection, opened while the window is built, for the first run.
    std::shared_ptr<retrieval::OpenedAhead> opened_ahead;
  };
  const RetrievalState& retrieval_state() const { return retrieval_; }

  // ---- Main window and mail lists (mainwindow/) ----
  // Window and panel: what the later subsystems use of them
  std::string anken_tree, person_tree;
  std::string update_btn, ai_btn, list_matching_btn;
  std::vector<std::string> buttons;  // every button of the panel
  BoolVar show_body_var, simple_mailer_var, show_other_var;
  // The rest of the window as build_window made it, written there only, and the items
  // the last paint inserted.
  struct MainWindowState {
    std::string mail_menu;
    std::string ai_btn2, search_btn, ai_btn3, reset_btn;
    std::string entry_subject, entry_body, entry2_body, entry3_body, entry4_body, entry_price;
    std::string tooltip_label;
    std::string show_body_check, simple_mailer_check, show_other_check;
    std::string logo_frame, logo_img, logo_label;
    std::string main_csv_path;
    // The Tk objects of the items the last paint inserted, to delete them without listing.
    std::vector<tk::Obj> painted_anken, painted_person;
    // The main file as start() loaded it, until the periodic retrieval's start looks.
    std::optional<platform::FileStamp> loaded_at_start;
  };
  const MainWindowState& main_window_state() const { return main_window_; }
  void disable_all_buttons();
  void enable_all_buttons();
  void _ctx(int y, int x_root, int y_root, const std::string& tree);
  // The lists as data: 案件リスト and 人リスト, their search keys, the view (filtered_rows,
  // current_display_mode, filtered_type, the list-match rows, the reason maps) and each
  // list's items (iid2key_anken, iid2key_person, …). Whatever changes the lists goes
  // through it; a list item's row is looked up there.
  mainwindow::ListModel lists;
  // Which list a tree is (none for any other widget), and the tree of a list.
  std::optional<mainwindow::Side> side_of(const std::string& tree) const;
  const std::string& tree_of(mainwindow::Side side) const;
  app::SeenMap& seen_map;
  // Loading and painting
  void load_from_csv(bool clear_inputs = true);
  void populate_trees(const std::vector<app::ClassificationRow>& anken_data,
                      const std::vector<app::ClassificationRow>& person_data);
  void reset_search_state(bool clear_inputs = false, bool preserve_mode = false);
  void display_data(const std::string& category);
  // Search
  void search_data();
  static std::string normalize(std::string_view text);
  // Match-reason tooltip and view reset
  void attach_treeview_tooltip(const std::string& tree, const ReasonMap& info_map);
  void reset_view();
  void load_from_csv_without_reset();
  // Check mark toggle (the left click of both lists, x and y within the list)
  void toggle_fix_flag(int x, int y, const std::string& tree,
                       const std::vector<app::ClassificationRow>& data_list);
  // Read and unread marking: the selection of both lists, or the given items, each as
  // (list, item)
  using ListItems = std::vector<std::pair<std::string, std::string>>;
  void _mark_selected_seen(bool seen);
  void mark_items_seen(const ListItems& items, bool seen);
  void _on_double_click_and_mark_seen(int y, const std::string& tree,
                                      const std::vector<app::ClassificationRow>& dataset);
  // Worker hand-over, matching cancel and close
  // Runs fn on the UI thread, in order; dropped once the window is gone. Any thread.
  void _ui(std::function<void()> fn);
  // The same hand-over as a value that holds nothing of the window object, for a worker
  // that may outlive it.
  std::function<void(std::function<void()>)> ui_hand_over() const;
  // Starts fn on a background run of the program (platform::background()), owned by the
  // window: its end asks the run to stop (stop_requested()) and waits for it. An
  // AtExit::join run is waited for however long it takes, so it may use `this` (through
  // _ui()); an AtExit::abandon run (one that may wait on a server) is waited for
  // options.worker_grace only and must touch nothing of `this`. False when refused
  // (the program is ending).
  bool start_worker(platform::AtExit at_exit, std::function<void(const platform::StopToken&)> fn);
  // Configures an item (options as name/value pairs) unless the list or item is gone.
  std::optional<std::string> _safe_tree_item(const std::string& tree, const std::string& iid,
                                             const std::vector<tk::Obj>& options = {});
  void _ensure_match_cancel();
  void cancel_matching();
  bool _is_match_cancelled() const;
  void _on_main_close();
  void _on_close_main();

  // ---- Matching (matching/) ----
  // Selected matching ("選んでマッチ"): one mail against the recent and checked mails of the
  // other kind, on a worker behind the popup "マッチング中".
  void ai_matching_selected();
  // One run: its own stop flag (the _match_cancel of its popup) and what it works on.
  struct SelectedRun;
  void _run_selected_matching_worker(std::shared_ptr<const SelectedRun> run);
  // List matching ("簡単マッチ"): the best pairs of both lists, on a worker; no stop.
  void list_matching_selected();
  void _run_list_matching_worker();
  // The scoring (worker thread): every pair's rows and reasons are handed to the UI thread;
  // returns the first 50 pairs.
  std::vector<ListMatchPair> list_match_main();
  // The prompt "簡単マッチ完了"; returns once it is visible.
  void prompt_show_result(std::vector<ListMatchPair> result);
  void display_matching_results(const std::vector<ListMatchPair>& matched_pairs);
  // The selected matching's popup, stop flag and last source. Written by the matching's
  // members, the stop-flag members of the main window, the popup's own code
  // (show_matching_popup) and, for the source, an opening by display mode.
  struct MatchingState {
    // Absent until the first matching popup; afterwards it may name a window already destroyed.
    std::optional<tk::WindowRef> matching_popup;
    // Tells a running selected matching to stop; null until _ensure_match_cancel().
    std::shared_ptr<app::EventFlag> _match_cancel;
    // The mail last used as a matching source; absent until the first run.
    std::optional<std::string> last_selected_subject;
    std::optional<std::string> last_selected_type;  // "anken" or "person"
  };
  const MatchingState& matching_state() const { return matching_; }
  // Message file of a shown list-match pair to its partner's, both ways; keys and values in
  // the form of _normalize_eml_key. Emptied when a list matching starts.
  std::map<std::string, std::string> _partner_eml;
  // The list matching's shuffle of row indices; only tests set it (empty: uniform, unseeded).
  static std::function<void(std::vector<std::size_t>&)> list_match_shuffle;
  // Called on a selected matching's worker between its pair tests and its painting job;
  // only tests set it (to hold a run there while something else ends).
  static std::function<void()> selected_match_hold;
  // The matching workers: background runs of the window (start_worker, AtExit::join),
  // waited for when the window object goes (a selected run stops at its next test of its
  // flag; a list run ends with its scoring). False when refused (the program is ending).
  bool _start_matching_worker(std::function<void()> body);
  void _join_matching_workers();

  // ---- Mail display and pairing (display/) ----
  // Body text cleaning and links
  std::string strip_html_tags(const std::string& html_text);
  std::string strip_subject_from_body(const std::string& subject, const std::string& body);
  // Makes the web addresses in a Text clickable, one tag per link.
  void _linkify_textwidget(const std::string& text_widget);
  static std::string _unwrap_urls(const std::string& s);
  // Body windows: the check box command, both windows back, one window, the list handlers
  void toggle_body_display();
  void _ensure_two_body_windows();
  void _create_body_window(const std::string& role);
  void _rebind_by_open_windows();
  // Shows the mail selected in a list in the open body windows; `source` is the list whose
  // selection event called it, `role` the window to fill.
  void update_body_window(const std::optional<std::string>& source = std::nullopt,
                          const std::optional<std::string>& role = std::nullopt);
  // The open body windows by role ("anken", "person"): (toplevel, its text widget).
  std::map<std::string, std::pair<std::string, std::string>> body_windows;
  // Enters a window into mail_windows until it is destroyed; returns what was entered.
  ComposeSource _register_mail_window(ComposeSource source);
  // Builds the frame shared by the body windows and the preview in a new toplevel `w`
  // (withdrawn, over the root) and registers it.
  ComposeSource _open_mail_window(const std::string& w, const tk::MailFrameSpec& spec,
                                  std::optional<std::string> eml_path = std::nullopt);
  // Opening by display mode; `opened` (when given) tells whether a window or a program was
  // really opened.
  bool _is_browser_mailer_on() const;
  bool _open_eml_path_direct(const std::string& eml_path, bool force = false);
  bool _open_row_by_mode(const app::ClassificationRow& row, const std::string& tree);
  std::string open_in_outlook(const std::string& tree, const std::vector<app::ClassificationRow>& data_list,
                              bool* opened = nullptr);
  // The preview requests of this subsystem go here instead when set (tests watch them).
  std::function<void(const std::string& eml_path, const std::string& subject, const std::string& from_addr,
                     const std::string& to_addr, const std::string& body_text, const AttachmentList& attachments)>
      preview_seam;
  // Pair opening and selection proxy. Returns "break"; `opened` (when given) gets the
  // (list, item) of each mail that a window or a program really showed.
  std::string _on_double_click_with_pair(int y, const std::string& tree,
                                         const std::vector<app::ClassificationRow>& rows, ListItems* opened = nullptr);
  void _on_tree_select_proxy(const std::string& src_tree, const std::string& dst_tree);
  static std::string _normalize_eml_key(const std::string& p);
  void _rebuild_eml_index();
  // The windows that show a mail and the pair opening's own; written by the members of
  // display/.
  struct DisplayState {
    // Windows that show a mail, by toplevel path; each entry removed with its window.
    std::unordered_map<std::string, ComposeSource> mail_windows;
    // True while a pair opening selects in both lists, until its selection events have run.
    bool _pair_opening = false;
    // Message-file key to the first view row of that file, in the order entered: made by the
    // first pair opening in the list-match view that finds it empty, then kept.
    std::vector<std::pair<std::string, app::ClassificationRow>> _eml_index;
    // The bind tags of the body windows' list handlers (made on first use), and the pair
    // opening whose selection events are still to come.
    std::map<std::string, std::string> body_select_tags;
    std::uint64_t pair_opening_generation = 0;
  };
  const DisplayState& display_state() const { return display_; }
  static const app::ClassificationRow* _find_row_by_time_subject(
      const std::string& time_str, const std::string& subject, const std::vector<const app::ClassificationRow*>& rows);
  // (subject, from, to, body) to show: the given values, the message file's where they are empty.
  std::tuple<std::string, std::string, std::string, std::string> _fill_from_eml_if_needed(
      const std::string& eml_path, const std::string& subj, const std::string& from_addr, const std::string& to_addr,
      const std::string& body);

  // ---- Message preview and attachments (preview/) ----
  void _open_eml_in_browser_preview(const std::string& eml_path, const std::string& subject,
                                    const std::string& from_addr, const std::string& to_addr,
                                    const std::string& body_text, const AttachmentList& attachments = {});
  // Writes the attachments of a saved message into its own temporary folder; the written paths.
  std::vector<std::string> _extract_attachments_from_eml(const std::string& eml_path);
  // The body text of a saved message (plain preferred, HTML reduced); "" on any failure.
  std::string _extract_body_from_eml(const std::string& eml_path);
  // The existing files an AttachmentList names, relative ones against base_dir.
  std::vector<std::string> _coerce_attachment_paths(const AttachmentList& attachments,
                                                    const std::optional<std::string>& base_dir = std::nullopt);
  // Redraws the bar in _sm_attach_frame: one button per file, four to a row; without
  // files left, the attachments of eml_path. `extracted`: this opening's extraction, if done.
  void _refresh_attachments_bar(const AttachmentList& attachments, const std::string& eml_path,
                                const std::vector<std::string>* extracted = nullptr);
  // The same, in the attachment frame of a mail window.
  void _refresh_attachments_bar_of(const ComposeSource& window, const AttachmentList& attachments,
                                   const std::string& eml_path, const std::vector<std::string>* extracted = nullptr);
  static std::string _safe_disp_name(const std::string& name);
  // Opens the file with the desktop (asking first for a file that would run code).
  void _open_attachment_file(const std::string& path);
  // The preview's "EMLを既定メーラーで開く".
  void _open_native_mailer(const std::string& w);
  // The attachment names and bars and the previews' places; written by the members of
  // preview/.
  struct PreviewState {
    // Written attachment file to the name shown (and sent) for it.
    std::unordered_map<std::string, std::string> _eml_attach_name_map;
    // The frame the next bar drawing fills and the widgets of the last drawing.
    std::string _sm_attach_frame;
    std::vector<std::string> _sm_attach_items;
    // Where the next preview window opens; absent until the first.
    std::optional<std::pair<int, int>> _sm_pos;
  };
  const PreviewState& preview_state() const { return preview_; }

  // ---- Compose and send (compose/) ----
  // A body window's reply/forward buttons; w may be gone by then.
  void _reply_bridge(bool fwd, const std::string& w);
  // Opens a compose window from a registered mail window (throws when it cannot be read).
  void _compose_from_window(const std::string& w, bool forward = false, std::function<void()> on_closed = {});
  void _compose_from_selection(bool forward = false);
  // A hidden throw-away source window for the list selection.
  void _compose_from_temp_preview(const std::string& subject, const std::string& body_text, bool forward);
  // The preview window's reply/forward buttons.
  void _reply_here(const std::string& w, bool forward = false);
  // Written by the compose window's own code (compose::ComposeWindow).
  struct ComposeState {
    // The certificate box of the compose window opened last (each new window starts ticked).
    std::optional<BoolVar> ssl_verify_var;
  };
  const ComposeState& compose_state() const { return compose_; }

  // ---- Re-classification and other mail (reclassify/) ----
  // Other-mail window
  void toggle_other_display();
  void open_other_window();
  void close_other_window();
  void _on_close_other_window();
  std::string _get_other_source_csv_path() const;
  // False when the file could not be read (the user has been told).
  bool refresh_other_window();
  void _populate_other_tree(std::vector<std::array<std::string, 3>> rows);
  // The entries of these items of the list (none for an item it does not show), in order.
  std::vector<const std::array<std::string, 3>*> _other_rows_of(const std::vector<std::string>& items) const;
  void _other_apply_filter();
  void _on_select_other_row();
  void _set_other_body_text(const std::string& text);
  void _show_other_body(const std::string& time_str, const std::string& subject);
  // The other-mail window and what its list holds; written by the members of
  // reclassify/other_window.cpp.
  struct OtherState {
    // other_win may name a window already destroyed.
    std::optional<tk::WindowRef> other_win;
    std::string other_search_var;  // Tcl variable of the filter entry
    std::string other_tree, other_body;
    // What the list holds unfiltered: (time, subject, type) per row, newest first.
    std::vector<std::array<std::string, 3>> _other_rows_all;
    // What the list shows, in list order: an item leads to its entry by its place in the
    // list, not by reading its values back.
    std::vector<std::array<std::string, 3>> _other_rows_shown;
    // The file behind the window, while it is open.
    std::shared_ptr<reclassify::OtherSource> other_source;
  };
  const OtherState& other_state() const { return other_; }
  // Moving other mail to a list
  void change_type_from_other(const std::string& new_type);
  void _bring_other_to_front();
  // Correction dialog
  void handle_ai_mismatch();
  void save_feedback(const std::vector<std::string>& selected_items,
                     const std::vector<std::vector<std::string>>& selected_values, const std::string& tree_name,
                     const std::string& 保存ファイル, const std::string& new_window, const std::string& category);
  // Import of learned interview data (no control calls it)
  void reflect_learned_mendan_data();
  void display_filtered_results(const mainwindow::RowView& rows,
                                const std::optional<std::string>& target_type);
  // Classification file access (header and records) and the message window
  static std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>> _read_csv_all_rows(
      const std::string& path);
  static void _write_csv_all_rows(const std::string& path, const std::vector<std::string>& header,
                                  const std::vector<std::vector<std::string>>& rows);
  static void _upsert_row_by_time_subject(const std::string& path, const std::vector<std::string>& header,
                                          const std::vector<std::string>& new_row);
  // level: "info", "warning" or "error"; returns once the window is closed.
  void show_custom_dialog(const std::string& title, const std::string& message, const std::string& level = "info");

 private:
  // The subsystems' own code outside the class that writes their state, and the tests'
  // set-up (tests/support/mailapp_access.h).
  friend void accounts::open_account_settings(const std::string& parent, MailApp& app);
  friend void app::show_matching_popup(MailApp& app);
  friend void app::close_matching_popup(MailApp& app);
  friend class compose::ComposeWindow;
  friend struct MailAppTestAccess;

  // ---- Lifecycle and hand-over (mainwindow/MailApp.cpp) ----
  struct LifeState {
    bool started = false;
    // Closures queued by the window check this first: the window object may be gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The window's background runs, asked to stop and waited for by the destructor.
    std::vector<std::pair<platform::AtExit, platform::BackgroundRuns::Run>> workers;
    tk::Command close_command;
  };
  // tk::after on the UI thread, skipped once the window object is gone.
  tk::Timer later(int ms, std::function<void()> fn);
  void stop_workers();
  LifeState life_;
  bool _matching_in_progress() const;
  void _destroy_when_matching_stopped();

  // ---- Window and lists (mainwindow/) ----
  MainWindowState main_window_;
  void build_window();
  void build_panel(const std::string& panel);
  // The panel's parts, top to bottom; Panel names its unnamed widgets in the order made.
  struct Panel;
  void build_update_row(Panel& p);
  void build_search_fields(Panel& p);
  void build_matching_row(Panel& p);
  void build_view_buttons(Panel& p);
  void build_check_boxes(Panel& p);
  void build_logo(Panel& p);
  void build_lists(const std::string& frame);
  void bind_lists();
  void paint_rows(const std::vector<const app::ClassificationRow*>& anken_data,
                  const std::vector<const app::ClassificationRow*>& person_data, bool foreign = false);
  // Empties one of the lists, in Tk and in the model; see list_members.cpp.
  void clear_list(mainwindow::Side side);
  std::vector<tk::Obj> take_painted_items(const std::string& tree);
  // What one list paints, made off the window before its items are inserted.
  struct PaintPlan;
  void paint_tree(mainwindow::Side side, PaintPlan& plan);
  // load_from_csv, telling the user when the main file cannot be read.
  bool load_lists_or_tell();

  // ---- Retrieval runs (mainwindow/retrieval_run_members.cpp) ----
  RetrievalState retrieval_;
  void arm_auto_update_timer();
  void show_receiving_popup();
  // The popup and its bar go, unless the user has closed them already.
  void close_receiving_popup();
  enum class RunKind { update, first_periodic, later_periodic };
  // How a run ended, for the end it is given on the window.
  struct RunEnd {
    RunKind kind;
    bool fetched = true;  // the fetch ended without an error
    // What the closing notice tells of a run that failed in part or whole.
    std::optional<std::string> failure;
  };
  // A run's result on the UI thread: installed, then the run ends (the first periodic run
  // once the back file has rebuilt the main file). Nothing follows for a periodic run
  // once the periodic retrieval has stopped.
  void take_run_result(RunKind kind, retrieval::FetchResult& result);
  // The one end of every run: the lists reloaded, the popup closed and the buttons back,
  // the exclusion cleared; an Update run and a first periodic run that went through
  // raise the window, repaint the lists and queue the closing notice; a periodic run
  // arms the next one.
  void finish_run(const RunEnd& end);
  // The end of an Update run: finish_run under the name the Update road has always had.
  void _finish_update_ui(const RunEnd& end) { finish_run(end); }
  // Starts a run of fetch_emails (its progress on `bar` when one is given); `done` gets
  // its result on the UI thread, unless the window has gone meanwhile.
  void start_run(const std::string& bar, std::function<void(retrieval::FetchResult&)> done);
  // The first run's first connection and login, opened on a worker while the window is
  // built; the run that starts first goes on with it.
  void open_first_connection_ahead();

  // ---- Matching (matching/) ----
  MatchingState matching_;

  // ---- Mail display and pairing (display/) ----
  DisplayState display_;
  // The bind tag of a body window's list handlers (made on first use).
  std::string body_select_tag(const std::string& role);
  // The steps of _on_double_click_with_pair: what it works from, the opening in the
  // list-match view or in the plain lists, one mail (its message file and whether it was
  // shown), and the guard that keeps the selection proxy out and the scroll positions.
  struct PairOpening;
  void _open_pair_in_match_view(const PairOpening& p, const std::string& item, ListItems* opened);
  void _open_pair_in_lists(const PairOpening& p, const std::string& item, ListItems* opened);
  std::pair<std::string, bool> _open_pair_mail(const app::ClassificationRow* row, const std::string& item_subject,
                                               const std::string& file, bool browser);
  void _while_pair_opening(const PairOpening& p, std::optional<double> y_self, std::optional<double> y_partner,
                           const std::function<void()>& block);

  // ---- Message preview (preview/) ----
  PreviewState preview_;
  void show_preview(const std::string& eml_path, const std::string& subject, const std::string& from_addr,
                    const std::string& to_addr, const std::string& body_text, const AttachmentList& attachments = {});

  // ---- Compose and send (compose/) ----
  ComposeState compose_;

  // ---- Accounts (accounts/) ----
  AccountsState accounts_;

  // ---- Re-classification (reclassify/) ----
  OtherState other_;
};

// Removes the other list's selection when `own_tree` has one.
void clear_opposite_selection(const std::string& own_tree, const std::string& opposite_tree);
// Opens the mail under the pointer without pairing and without marking it read (nothing
// binds it). Returns "break" or what open_in_outlook returns.
std::string on_double_click_keep_selection(int y, const std::string& tree,
                                           const std::vector<app::ClassificationRow>& data_list, MailApp& self_obj);
