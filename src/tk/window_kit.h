#pragma once
// What most windows need beside the plain binding: Tcl variables that live as long as
// their window, and Tk calls on a window that may have been destroyed meanwhile.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tk/tk.h"

namespace tk {

// A global Tcl variable (a -textvariable, a check box's -variable) owned by a window: a
// name no other variable has, set to `initial` at once, unset once the window is
// destroyed. Copies name the same variable; the handle itself owns nothing.
class WindowVar {
 public:
  WindowVar() = default;
  // `window` must exist; the name is "::tavirel_" + stem + a number.
  WindowVar(const std::string& window, std::string_view stem, const Obj& initial = Obj());

  const std::string& name() const { return name_; }
  std::string get() const;  // throws TclError once the window has gone
  void set(const Obj& value) const;

 private:
  std::string name_;
};

// Runs fn, Tk calls on `window` or widgets inside it, when that window may be gone by
// now (closed by the user, emptied by a repaint, ended with the program). Nothing runs
// when it is gone already; a TclError raised because it went while fn ran is that same
// expected end and is dropped. Either way false. Any other error (the window still
// there) reaches the caller. True when fn ran through.
bool unless_gone(const std::string& window, const std::function<void()>& fn);
// The same for one call on it.
bool call_unless_gone(const std::string& window, std::initializer_list<Obj> argv);

}  // namespace tk
