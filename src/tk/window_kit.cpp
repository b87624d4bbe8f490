/*
 * Ties Tcl variables to the life of a window, and lets calls on a window that may already be
 * destroyed end quietly.
 */
#include "tk/window_kit.h"

#include <cstdint>

namespace tk {

WindowVar::WindowVar(const std::string& window, std::string_view stem, const Obj& initial) {
  static std::uint64_t counter = 0;
  std::string name;
  do {
    // The leading :: makes the variable global. A name already taken is skipped: stem "x" tries
    // ::tavirel_x1, then ::tavirel_x2.
    name = "::tavirel_" + std::string(stem) + std::to_string(++counter);
  } while (call_bool({"info", "exists", name}));
  // Watched first: a window that cannot be watched gets no variable that would stay behind.
  on_destroyed(window, [name] { call({"unset", "-nocomplain", name}); });
  call({"set", name, initial});
  name_ = std::move(name);
}

std::string WindowVar::get() const { return call({"set", name_}); }

void WindowVar::set(const Obj& value) const { call({"set", name_, value}); }

bool unless_gone(const std::string& window, const std::function<void()>& fn) {
  if (!exists(window)) return false;
  try {
    fn();
  } catch (const TclError&) {
    // A window that still exists means a real error, so it goes on to the caller.
    if (exists(window)) throw;
    return false;
  }
  return true;
}

bool call_unless_gone(const std::string& window, std::initializer_list<Obj> argv) {
  const std::vector<Obj> args(argv);
  return unless_gone(window, [&] { call(args); });
}

}  // namespace tk
