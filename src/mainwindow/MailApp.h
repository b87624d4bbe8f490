#pragma once
// The main window. The class is declared once, here; each member is defined in the
// folder of the subsystem it belongs to, so this header is the index of the interface.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/event_flag.h"
#include "app/seen_map.h"
#include "tk/tk.h"
#include "tk/widgets.h"

class MailApp {
 public:
  // Builds the main window on the (shown, themed) root; returns when that is done,
  // after the "no account" alert when there is no usable account.
  explicit MailApp(const std::string& root);
  ~MailApp();
  MailApp(const MailApp&) = delete;
  MailApp& operator=(const MailApp&) = delete;

  // ---- Application frame: the root, shutdown, hand-over to the UI thread (mainwindow/) ----
  std::string root;
  void _on_main_close();
  // Runs fn on the UI thread, in order; dropped once the window is gone. Any thread.
  void _ui(std::function<void()> fn);

  // ---- Common dialogs: the matching popup (app/dialogs) ----
  // Absent until the first popup; afterwards it may name a window already destroyed.
  std::optional<tk::WindowRef> matching_popup;

  // ---- Accounts and connections (accounts/) ----
  // The open account settings window, if any.
  std::optional<tk::WindowRef> settings_window;

  // ---- Mail retrieval (retrieval/) ----
  void start_auto_update_placeholder();
  void stop_auto_update_placeholder();

  // ---- Main window and mail lists (mainwindow/) ----
  app::SeenMap& seen_map;
  void load_from_csv();

  // ---- Matching (mainwindow/, matching/) ----
  // Tells a running selected matching to stop; null until _ensure_match_cancel().
  std::shared_ptr<app::EventFlag> _match_cancel;
  void _ensure_match_cancel();
  void cancel_matching();

  // ---- Mail display and pairing (display/) ----
  // ---- Message preview and attachments (preview/) ----
  // ---- Compose and send (compose/) ----
  // ---- Re-classification and other mail (reclassify/) ----

 private:
  tk::Command close_command_;
};
