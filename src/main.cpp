// Tavirel: set-up, the root window with the start-up notice, the event loop, shutdown.
// This file owns the interpreter and the main window object, in that order, so the
// window goes (its workers stopped, its windows destroyed) before the interpreter does.
#include <exception>
#include <string>

#include "app/startup.h"
#include "app/state.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tk/tk.h"

namespace {

// Tells the user why the program cannot start, when a display is there to tell it on.
void show_fatal(const std::string& message) {
  try {
    tk::Interp interp;
    tk::call({"wm", "withdraw", "."});
    tk::call({"tk_messageBox", "-icon", "error", "-title", "Tavirel", "-message", message});
  } catch (const std::exception&) {
    // No display: the console line has told it.
  }
}

}  // namespace

int main() {
  // Before anything holds a password or the key.
  platform::forbid_core_dumps();
  // The MIME library is set up once, here on the main thread, before any message is read.
  mail::mime_init();
  try {
    app::setup();
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] 起動時の準備に失敗しました: ") + e.what());
    show_fatal(std::string("起動時の準備に失敗しました。\n") + e.what());
    tk::finalize();
    return 1;
  }
  int rc = 0;
  try {
    tk::Interp interp;
    MailApp window(app::root);
    app::run_startup(window);
  } catch (const std::exception& e) {
    platform::console_line(std::string("[ERROR] ") + e.what());
    rc = 1;
  }
  tk::finalize();
  return app::end_program(rc);
}
