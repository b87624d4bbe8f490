#pragma once
// A real Tk interpreter for one GUI test, plus helpers that find and press the
// windows a test opened (by title and by button text), as a user would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace testsupport {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<tk::Interp> interp;
};

// A toplevel's size and position as `wm geometry` reports them.
struct Geometry {
  int w = 0, h = 0, x = 0, y = 0;
};
Geometry geometry_of(const std::string& win);

// Every window below `root` (depth first), the root included.
std::vector<std::string> all_windows(const std::string& root = ".");
// The toplevel whose title is `title` (empty when none is open).
std::string find_toplevel(const std::string& title);
// The first widget below `window` whose class is `cls` ("TButton", "Label", ...) and,
// when given, whose -text is `text`.
std::string find_widget(const std::string& window, const std::string& cls,
                        const std::string& text = {});
// Dispatches events until a toplevel titled `title` exists and is viewable; returns its path.
std::string wait_for_toplevel(const std::string& title, int timeout_ms = 5000);

// Polls (on timers, so it also runs inside a modal wait) until a toplevel titled `title`
// is viewable, then calls action(path). Gives up after timeout_ms and calls on_timeout.
void when_toplevel(const std::string& title, std::function<void(const std::string&)> action,
                   int timeout_ms = 5000, std::function<void()> on_timeout = {});

// The same for every such toplevel that becomes viewable within timeout_ms, each in turn
// (action must close it).
void when_each_toplevel(const std::string& title, std::function<void(const std::string&)> action,
                        int timeout_ms = 5000);

// Sends a key press to a widget the way the keyboard would (focus, then event generate).
void press_key(const std::string& widget, const std::string& keysym);
// Closes a toplevel through its close box (the WM_DELETE_WINDOW protocol handler).
void press_close_box(const std::string& toplevel);

}  // namespace testsupport
