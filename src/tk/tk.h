#pragma once
// The binding to Tcl/Tk. Every value reaches Tcl as its own Tcl_Obj (Tcl_EvalObjv),
// never as script text, so text from mail can never run as a command.
// Everything here belongs to the UI thread, except tk::post(), which any thread may call.
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace tk {

// A Tcl error, carrying Tcl's own message.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One Tcl value (shared, reference-counted). Converts implicitly from text, numbers
// and lists of text, so calls read like call({"wm", "title", w, subject}).
class Obj {
 public:
  Obj();  // the empty string
  Obj(std::string_view utf8);
  Obj(const char* utf8) : Obj(std::string_view(utf8)) {}
  Obj(const std::string& utf8) : Obj(std::string_view(utf8)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Obj(T v) : Obj(from_wide(static_cast<long long>(v))) {}
  Obj(double v);
  Obj(const std::vector<std::string>& list);  // one Tcl list, each item its own element
  Obj(const std::vector<Obj>& list);

  Obj(const Obj& o);
  Obj(Obj&& o) noexcept;
  Obj& operator=(const Obj& o);
  Obj& operator=(Obj&& o) noexcept;
  ~Obj();

  std::string str() const;                // back to UTF-8
  std::vector<std::string> items() const;  // as a Tcl list; throws TclError when it is none
  long long to_int() const;                // throws TclError
  double to_double() const;                // throws TclError
  bool to_bool() const;                    // Tcl's boolean forms; throws TclError

  Tcl_Obj* get() const { return p_; }
  static Obj adopt(Tcl_Obj* o);  // takes a new reference to o

 private:
  static Obj from_wide(long long v);
  Tcl_Obj* p_ = nullptr;
};

// A list of values built in place: tk::list({"Meiryo UI", 9}).
Obj list(std::initializer_list<Obj> items);
// The elements of a Tcl list but those whose text is in `drop` (sorted), without turning
// the others into C++ strings (the list itself when `drop` is empty); throws TclError
// when `list` is none.
Obj list_without(const Obj& list, const std::vector<std::string>& drop);
// The number of elements of a Tcl list; throws TclError when it is none.
std::size_t list_length(const Obj& list);

// Text crossing into and out of Tcl's internal form (NUL and characters above U+FFFF kept).
Obj to_obj(std::string_view utf8);
std::string from_obj(Tcl_Obj* o);

// Runs one command, each argument as its own word, in the global scope.
std::string call(std::initializer_list<Obj> argv);
std::string call(const std::vector<Obj>& argv);
Obj call_obj(const std::vector<Obj>& argv);
std::vector<std::string> call_list(const std::vector<Obj>& argv);
long long call_int(const std::vector<Obj>& argv);
bool call_bool(const std::vector<Obj>& argv);

// ---- callbacks ----------------------------------------------------------------

using Args = std::vector<std::string>;
using CommandFn = std::function<std::string(const Args& args)>;

// A C++ closure registered as a Tcl command under a generated name; the command is
// deleted with the handle. Tcl passes only words the caller fixed (widget paths, %-fields).
class Command {
 public:
  Command() = default;
  explicit Command(CommandFn fn);
  Command(Command&&) noexcept = default;
  Command& operator=(Command&&) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  const std::string& name() const { return name_; }
  explicit operator bool() const { return !name_.empty(); }
  void release();

  struct Record;

 private:
  std::string name_;
  std::shared_ptr<Record> rec_;
};

// Adapts void() / void(args) / std::string(args) closures.
template <class F>
CommandFn make_fn(F&& f) {
  using D = std::decay_t<F>;
  if constexpr (std::is_invocable_v<D&, const Args&>) {
    if constexpr (!std::is_void_v<std::invoke_result_t<D&, const Args&>>) {
      return CommandFn(std::forward<F>(f));
    } else {
      return [g = D(std::forward<F>(f))](const Args& a) mutable {
        g(a);
        return std::string();
      };
    }
  } else {
    static_assert(std::is_invocable_v<D&>, "callback must take () or (const tk::Args&)");
    return [g = D(std::forward<F>(f))](const Args&) mutable {
      g();
      return std::string();
    };
  }
}

// Registers fn as a command whose life ends with the window `owner` (released once the
// window is destroyed). Returns the command name, to pass as -command and the like.
std::string command(const std::string& owner, CommandFn fn);
template <class F>
  requires(!std::same_as<std::decay_t<F>, CommandFn>)
std::string command(const std::string& owner, F&& f) {
  return command(owner, make_fn(std::forward<F>(f)));
}

// Runs fn (after the window's own destruction is complete) when `window` is destroyed.
void on_destroyed(const std::string& window, std::function<void()> fn);

// bind target sequence: the script is built here from the generated command name and the
// given %-fields only (for instance {"%W", "%x", "%y"}); fn receives their values.
// The binding's command lives as long as `owner` (target when empty, or "." for a class/tag);
// when the owner goes first, the binding leaves the target with it. Binding the same
// target and sequence again replaces the binding and releases the command it had, so
// re-binding leaves no command behind.
void bind(const std::string& target, const std::string& sequence, CommandFn fn,
          const std::vector<std::string>& fields = {}, const std::string& owner = {});
template <class F>
  requires(!std::same_as<std::decay_t<F>, CommandFn>)
void bind(const std::string& target, const std::string& sequence, F&& f,
          const std::vector<std::string>& fields = {}, const std::string& owner = {}) {
  bind(target, sequence, make_fn(std::forward<F>(f)), fields, owner);
}

// Removes the binding and releases its command.
void unbind(const std::string& target, const std::string& sequence);

// ---- timers -------------------------------------------------------------------

// A pending one-shot timer. The handle does not own it: dropping the handle leaves the
// timer running; cancel() stops it if it has not fired yet.
class Timer {
 public:
  Timer() = default;
  void cancel();
  bool pending() const;

 private:
  friend Timer after(int ms, std::function<void()> fn);
  std::uint64_t id_ = 0;
};

// Calls fn once on the UI thread after ms milliseconds (Tcl timer handler, no script).
Timer after(int ms, std::function<void()> fn);

// ---- hand-over from other threads --------------------------------------------

// Queues fn for the UI thread; callable from any thread. Calls run in the order they
// were posted. Once the main window is gone, posts are dropped and queued ones discarded.
void post(std::function<void()> fn);
bool posting_closed();

// ---- the event loop -----------------------------------------------------------

// Dispatches events until "." is destroyed (or `exit` was called).
void run();
// Handles every pending event and idle callback without waiting.
void process_pending();
// Dispatches events (nested) until `window` no longer exists.
void wait_window(const std::string& window);
// Dispatches events (nested) until pred() holds or timeout_ms passes; true when it held.
bool dispatch_until(const std::function<bool()>& pred, int timeout_ms);

bool exists(const std::string& window);
// A new unused path below parent, e.g. new_path(".", "notice") -> ".notice3".
std::string new_path(const std::string& parent, std::string_view stem);

// ---- the interpreter ----------------------------------------------------------

// Owns the one interpreter with Tk. Create it on the UI thread; its destructor tears
// everything down in order (posts refused, timers and commands released, "." destroyed,
// interpreter deleted).
class Interp {
 public:
  Interp();
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const;
  struct State;

 private:
  std::unique_ptr<State> st_;
};

// The live interpreter; throws std::logic_error when there is none.
Interp& interp();
bool have_interp();
// Ends Tcl for the process (after the last Interp is gone).
void finalize();

}  // namespace tk
