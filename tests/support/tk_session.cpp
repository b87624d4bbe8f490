#include "tk_session.h"

#include <chrono>
#include <cstdio>

namespace testsupport {

Geometry geometry_of(const std::string& win) {
  Geometry g;
  std::string s = tk::call({"wm", "geometry", win});
  EXPECT_EQ(std::sscanf(s.c_str(), "%dx%d+%d+%d", &g.w, &g.h, &g.x, &g.y), 4) << s;
  return g;
}

void TkTest::SetUp() { interp = std::make_unique<tk::Interp>(); }
void TkTest::TearDown() { interp.reset(); }

std::vector<std::string> all_windows(const std::string& root) {
  std::vector<std::string> out;
  if (!tk::exists(root)) return out;
  out.push_back(root);
  for (const auto& c : tk::call_list({"winfo", "children", root})) {
    auto sub = all_windows(c);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

std::string find_toplevel(const std::string& title) {
  for (const auto& w : all_windows()) {
    if (tk::call({"winfo", "toplevel", w}) != w) continue;
    if (tk::call({"wm", "title", w}) == title) return w;
  }
  return {};
}

std::string find_widget(const std::string& window, const std::string& cls, const std::string& text) {
  for (const auto& w : all_windows(window)) {
    if (tk::call({"winfo", "class", w}) != cls) continue;
    if (!text.empty() && tk::call({w, "cget", "-text"}) != text) continue;
    return w;
  }
  return {};
}

static bool viewable(const std::string& w) {
  return !w.empty() && tk::exists(w) && tk::call_bool({"winfo", "viewable", w});
}

std::string wait_for_toplevel(const std::string& title, int timeout_ms) {
  std::string found;
  tk::dispatch_until(
      [&] {
        found = find_toplevel(title);
        return viewable(found);
      },
      timeout_ms);
  return viewable(found) ? found : std::string();
}

namespace {

// Polls on timers for a viewable toplevel titled `title`, until timeout_ms: action(path)
// for the first one (once), or for each one as it comes.
void poll_toplevels(const std::string& title, std::function<void(const std::string&)> action, int timeout_ms,
                    std::function<void()> on_timeout, bool once) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [=]() {
    std::string w = find_toplevel(title);
    if (viewable(w)) {
      action(w);
      if (once) {
        *poll = nullptr;  // breaks the self-reference
        return;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      if (once && on_timeout) on_timeout();
      *poll = nullptr;
      return;
    }
    tk::after(20, [poll] {
      if (*poll) (*poll)();
    });
  };
  tk::after(0, [poll] {
    if (*poll) (*poll)();
  });
}

}  // namespace

void when_toplevel(const std::string& title, std::function<void(const std::string&)> action,
                   int timeout_ms, std::function<void()> on_timeout) {
  poll_toplevels(title, std::move(action), timeout_ms, std::move(on_timeout), true);
}

void when_each_toplevel(const std::string& title, std::function<void(const std::string&)> action,
                        int timeout_ms) {
  poll_toplevels(title, std::move(action), timeout_ms, {}, false);
}

void press_key(const std::string& widget, const std::string& keysym) {
  tk::call({"focus", "-force", widget});
  tk::call({"event", "generate", widget, "<KeyPress-" + keysym + ">", "-when", "now"});
}

void press_close_box(const std::string& toplevel) {
  std::string handler = tk::call({"wm", "protocol", toplevel, "WM_DELETE_WINDOW"});
  if (handler.empty()) {
    tk::call({"destroy", toplevel});  // Tk's default for a close box
  } else {
    tk::call({handler});  // our handlers are plain generated command names
  }
}

}  // namespace testsupport
