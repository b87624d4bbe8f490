#include "tk/tk.h"

#include <tcl.h>
#include <tk.h>

#include <cctype>
#include <iterator>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/console.h"

namespace tk {

namespace {

Tcl_Encoding g_utf8 = nullptr;
std::once_flag g_process_once;

struct TimerRec {
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
};

void report_background_error(std::string_view what) {
  platform::console_line("[ERROR] Tk: " + std::string(what));
}

// Text that Tcl holds byte for byte as it is: well-formed UTF-8 of the characters U+0001 to
// U+FFFF. (Tcl writes NUL as C0 80 and a character above U+FFFF as two surrogates; only
// such text, or bytes that are not UTF-8, needs the encoding's conversion, which costs a
// list painted row by row more than Tk's own insertion.)
bool same_in_tcl(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    if (c >= 0x01 && c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return false;  // overlong, surrogate
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

struct Command::Record {
  Tcl_Interp* ip = nullptr;
  Tcl_Command token = nullptr;
  CommandFn fn;
};

struct Interp::State {
  Tcl_Interp* ip = nullptr;
  bool stop = false;
  std::uint64_t next_command = 0;
  std::uint64_t next_timer = 0;
  std::map<std::uint64_t, std::unique_ptr<TimerRec>> timers;
  // Per watched window, what to do once it is destroyed, each under an id of its own.
  std::unordered_map<Tk_Window, std::vector<std::pair<std::uint64_t, std::function<void()>>>> on_destroy;
  std::uint64_t next_hook = 0;
  // The command of each `bind target sequence` made here; binding it again replaces it.
  struct Binding {
    std::shared_ptr<Command> command;
    std::string script;
    Tk_Window keeper = nullptr;  // the window whose end releases the command
    std::uint64_t hook = 0;      // that release among the keeper's on_destroy entries
  };
  std::map<std::pair<std::string, std::string>, Binding> bindings;
  std::vector<std::function<void()>> graveyard;
  bool graveyard_scheduled = false;
  std::vector<Command> own_commands;
};

namespace {

Interp::State* g_state = nullptr;
Interp* g_interp = nullptr;

// The hand-over queue outlives any interpreter: workers may post at any time.
struct PostHub {
  std::mutex m;
  bool open = false;
  Tcl_ThreadId thread{};
};
PostHub& hub() {
  static PostHub* h = new PostHub;  // never destroyed: worker threads may still post at exit
  return *h;
}

struct PostEvent {
  Tcl_Event header;
  std::function<void()>* fn;
};

int post_proc(Tcl_Event* ev, int /*flags*/) {
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  std::unique_ptr<std::function<void()>> fn(pe->fn);
  pe->fn = nullptr;
  if (!fn || !*fn || posting_closed()) return 1;
  try {
    (*fn)();
  } catch (const std::exception& e) {
    report_background_error(e.what());
  } catch (...) {
    report_background_error("unknown error in a handed-over call");
  }
  return 1;
}

int delete_post_events(Tcl_Event* ev, ClientData) {
  if (ev->proc != post_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(ev);
  delete pe->fn;
  pe->fn = nullptr;
  return 1;
}

void queue_post(Tcl_ThreadId thread, std::function<void()>* fn) {
  auto* ev = reinterpret_cast<PostEvent*>(ckalloc(sizeof(PostEvent)));
  ev->header.proc = post_proc;
  ev->header.nextPtr = nullptr;
  ev->fn = fn;
  Tcl_ThreadQueueEvent(thread, &ev->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(thread);
}

void close_posting() {
  {
    std::lock_guard<std::mutex> lock(hub().m);
    if (!hub().open) return;
    hub().open = false;
  }
  Tcl_DeleteEvents(delete_post_events, nullptr);
}

Tcl_Interp* ip() {
  if (!g_state) throw std::logic_error("tk: no interpreter");
  return g_state->ip;
}

[[noreturn]] void throw_result(Tcl_Interp* in) {
  std::string msg = from_obj(Tcl_GetObjResult(in));
  Tcl_ResetResult(in);
  throw TclError(msg);
}

int command_proc(ClientData cd, Tcl_Interp* in, int objc, Tcl_Obj* const objv[]) {
  // Keeps the closure alive even if the command deletes itself while it runs.
  std::shared_ptr<Command::Record> rec = *static_cast<std::shared_ptr<Command::Record>*>(cd);
  try {
    Args args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.push_back(from_obj(objv[i]));
    std::string result = rec->fn(args);
    Tcl_SetObjResult(in, to_obj(result).get());
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(in, to_obj(e.what()).get());
  } catch (...) {
    Tcl_SetObjResult(in, to_obj("unknown C++ exception").get());
  }
  return TCL_ERROR;
}

void command_deleted(ClientData cd) {
  auto* holder = static_cast<std::shared_ptr<Command::Record>*>(cd);
  (*holder)->token = nullptr;
  delete holder;
}

void run_graveyard(ClientData) {
  if (!g_state) return;
  g_state->graveyard_scheduled = false;
  auto due = std::move(g_state->graveyard);
  g_state->graveyard.clear();
  for (auto& fn : due) {
    try {
      fn();
    } catch (const std::exception& e) {
      report_background_error(e.what());
    }
  }
}

void window_event(ClientData cd, XEvent* ev) {
  if (ev->type != DestroyNotify || !g_state) return;
  auto key = static_cast<Tk_Window>(cd);
  auto it = g_state->on_destroy.find(key);
  if (it == g_state->on_destroy.end()) return;
  for (auto& entry : it->second) g_state->graveyard.push_back(std::move(entry.second));
  g_state->on_destroy.erase(it);
  // Later, not now: the window's own <Destroy> bindings still have to run their commands.
  if (!g_state->graveyard_scheduled) {
    g_state->graveyard_scheduled = true;
    Tcl_DoWhenIdle(run_graveyard, nullptr);
  }
}

void main_window_event(ClientData, XEvent* ev) {
  if (ev->type == DestroyNotify) close_posting();
}

void timer_proc(ClientData cd) {
  if (!g_state) return;
  auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cd));
  auto it = g_state->timers.find(id);
  if (it == g_state->timers.end()) return;
  std::function<void()> fn = std::move(it->second->fn);
  g_state->timers.erase(it);
  try {
    if (fn) fn();
  } catch (const std::exception& e) {
    report_background_error(e.what());
  } catch (...) {
    report_background_error("unknown error in a timer");
  }
}

Tk_Window window_of(const std::string& path) {
  Tcl_Interp* in = ip();
  Tk_Window main = Tk_MainWindow(in);
  if (!main) throw_result(in);
  Tk_Window w = Tk_NameToWindow(in, path.c_str(), main);
  if (!w) throw_result(in);
  return w;
}

}  // namespace

// ---- Obj ------------------------------------------------------------------------

Obj::Obj() : p_(Tcl_NewObj()) { Tcl_IncrRefCount(p_); }

Obj::Obj(std::string_view utf8) {
  if (same_in_tcl(utf8)) {
    p_ = Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  } else {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(g_utf8, utf8.data(), static_cast<int>(utf8.size()), &ds);
    p_ = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
  }
  Tcl_IncrRefCount(p_);
}

Obj::Obj(double v) : p_(Tcl_NewDoubleObj(v)) { Tcl_IncrRefCount(p_); }

Obj Obj::from_wide(long long v) { return adopt(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))); }

Obj::Obj(const std::vector<std::string>& list) : p_(Tcl_NewListObj(0, nullptr)) {
  Tcl_IncrRefCount(p_);
  for (const auto& s : list) Tcl_ListObjAppendElement(nullptr, p_, Obj(s).get());
}

Obj::Obj(const std::vector<Obj>& list) : p_(Tcl_NewListObj(0, nullptr)) {
  Tcl_IncrRefCount(p_);
  for (const auto& o : list) Tcl_ListObjAppendElement(nullptr, p_, o.get());
}

Obj::Obj(const Obj& o) : p_(o.p_) {
  if (p_) Tcl_IncrRefCount(p_);
}
Obj::Obj(Obj&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
Obj& Obj::operator=(const Obj& o) {
  if (o.p_) Tcl_IncrRefCount(o.p_);
  if (p_) Tcl_DecrRefCount(p_);
  p_ = o.p_;
  return *this;
}
Obj& Obj::operator=(Obj&& o) noexcept {
  if (this != &o) {
    if (p_) Tcl_DecrRefCount(p_);
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}
Obj::~Obj() {
  if (p_) Tcl_DecrRefCount(p_);
}

Obj Obj::adopt(Tcl_Obj* o) {
  Obj r;
  Tcl_IncrRefCount(o);
  Tcl_DecrRefCount(r.p_);
  r.p_ = o;
  return r;
}

namespace {

std::pair<Tcl_Obj**, int> list_elements(const Obj& list) {
  Tcl_Interp* in = g_state ? g_state->ip : nullptr;
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(in, list.get(), &n, &elems) != TCL_OK) {
    if (in) throw_result(in);
    throw TclError("not a list");
  }
  return {elems, n};
}

}  // namespace

std::string Obj::str() const { return p_ ? from_obj(p_) : std::string(); }

std::vector<std::string> Obj::items() const {
  const auto [elems, n] = list_elements(*this);
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(from_obj(elems[i]));
  return out;
}

long long Obj::to_int() const {
  Tcl_Interp* in = ip();
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(in, p_, &v) != TCL_OK) throw_result(in);
  return static_cast<long long>(v);
}

double Obj::to_double() const {
  Tcl_Interp* in = ip();
  double v = 0;
  if (Tcl_GetDoubleFromObj(in, p_, &v) != TCL_OK) throw_result(in);
  return v;
}

bool Obj::to_bool() const {
  Tcl_Interp* in = ip();
  int v = 0;
  if (Tcl_GetBooleanFromObj(in, p_, &v) != TCL_OK) throw_result(in);
  return v != 0;
}

namespace {

// The Tcl objects of a few Obj, without a vector of their own when they are few: a list is
// painted one insert call at a time.
class ObjPointers {
 public:
  template <typename Range>
  explicit ObjPointers(const Range& objs) : n_(std::size(objs)) {
    if (n_ > std::size(few_)) {
      many_.resize(n_);
      at_ = many_.data();
    }
    std::size_t i = 0;
    for (const Obj& o : objs) at_[i++] = o.get();
  }
  Tcl_Obj** data() { return at_; }
  int size() const { return static_cast<int>(n_); }

 private:
  Tcl_Obj* few_[16];
  std::vector<Tcl_Obj*> many_;
  Tcl_Obj** at_ = few_;
  std::size_t n_;
};

}  // namespace

Obj list(std::initializer_list<Obj> items) {
  ObjPointers objs(items);
  return Obj::adopt(Tcl_NewListObj(objs.size(), objs.data()));
}


Obj list_without(const Obj& list, const std::vector<std::string>& drop) {
  if (drop.empty()) return list;
  const auto [elems, n] = list_elements(list);
  std::vector<Tcl_Obj*> kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (std::binary_search(drop.begin(), drop.end(), from_obj(elems[i]))) continue;
    kept.push_back(elems[i]);
  }
  return Obj::adopt(Tcl_NewListObj(static_cast<int>(kept.size()), kept.data()));
}

std::size_t list_length(const Obj& list) { return static_cast<std::size_t>(list_elements(list).second); }

Obj to_obj(std::string_view utf8) { return Obj(utf8); }

std::string from_obj(Tcl_Obj* o) {
  int len = 0;
  const char* s = Tcl_GetStringFromObj(o, &len);
  std::string_view v(s, static_cast<std::size_t>(len));
  if (same_in_tcl(v)) return std::string(v);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(g_utf8, s, len, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

// ---- calls ----------------------------------------------------------------------

Obj call_obj(const std::vector<Obj>& argv) {
  Tcl_Interp* in = ip();
  ObjPointers objv(argv);
  if (Tcl_EvalObjv(in, objv.size(), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) throw_result(in);
  Obj result = Obj::adopt(Tcl_GetObjResult(in));
  Tcl_ResetResult(in);
  return result;
}

std::string call(const std::vector<Obj>& argv) { return call_obj(argv).str(); }
std::string call(std::initializer_list<Obj> argv) { return call(std::vector<Obj>(argv)); }
std::vector<std::string> call_list(const std::vector<Obj>& argv) { return call_obj(argv).items(); }
long long call_int(const std::vector<Obj>& argv) { return call_obj(argv).to_int(); }
bool call_bool(const std::vector<Obj>& argv) { return call_obj(argv).to_bool(); }

// ---- commands -------------------------------------------------------------------

Command::Command(CommandFn fn) {
  Tcl_Interp* in = ip();
  name_ = "::tavirel::cb" + std::to_string(++g_state->next_command);
  rec_ = std::make_shared<Record>();
  rec_->ip = in;
  rec_->fn = std::move(fn);
  rec_->token = Tcl_CreateObjCommand(in, name_.c_str(), command_proc,
                                     new std::shared_ptr<Record>(rec_), command_deleted);
}

Command& Command::operator=(Command&& o) noexcept {
  if (this != &o) {
    release();
    name_ = std::move(o.name_);
    rec_ = std::move(o.rec_);
    o.name_.clear();
  }
  return *this;
}

Command::~Command() { release(); }

void Command::release() {
  if (rec_ && rec_->token && g_state && g_state->ip == rec_->ip)
    Tcl_DeleteCommandFromToken(rec_->ip, rec_->token);
  rec_.reset();
  name_.clear();
}

namespace {

std::uint64_t add_destroy_hook(Tk_Window w, std::function<void()> fn) {
  auto it = g_state->on_destroy.find(w);
  if (it == g_state->on_destroy.end()) {
    Tk_CreateEventHandler(w, StructureNotifyMask, window_event, w);
    it = g_state->on_destroy.emplace(w, std::vector<std::pair<std::uint64_t, std::function<void()>>>{}).first;
  }
  const std::uint64_t id = ++g_state->next_hook;
  it->second.emplace_back(id, std::move(fn));
  return id;
}

// Nothing when the window has gone meanwhile: its hooks are on their way already.
void remove_destroy_hook(Tk_Window w, std::uint64_t id) {
  auto it = g_state->on_destroy.find(w);
  if (it == g_state->on_destroy.end()) return;
  std::erase_if(it->second, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace

void on_destroyed(const std::string& window, std::function<void()> fn) { add_destroy_hook(window_of(window), std::move(fn)); }

std::string command(const std::string& owner, CommandFn fn) {
  auto cmd = std::make_shared<Command>(std::move(fn));
  std::string name = cmd->name();
  on_destroyed(owner, [cmd] { cmd->release(); });
  return name;
}

void bind(const std::string& target, const std::string& sequence, CommandFn fn,
          const std::vector<std::string>& fields, const std::string& owner) {
  std::string keeper = owner;
  if (keeper.empty()) keeper = (!target.empty() && target[0] == '.' && exists(target)) ? target : ".";
  const Tk_Window keeper_window = window_of(keeper);
  auto cmd = std::make_shared<Command>(std::move(fn));
  std::string script = cmd->name();
  for (const auto& f : fields) {
    // Only fixed %-fields may join the script; data never does.
    bool ok = f.size() == 2 && f[0] == '%' &&
              (std::isalnum(static_cast<unsigned char>(f[1])) || f[1] == '#');
    if (!ok) throw std::logic_error("tk::bind: not an event field: " + f);
    script += ' ';
    script += f;
  }
  call({"bind", target, sequence, script});

  const std::pair<std::string, std::string> key{target, sequence};
  Interp::State::Binding& entry = g_state->bindings[key];
  if (entry.command) remove_destroy_hook(entry.keeper, entry.hook);
  // The command this binding replaces goes now (a call of it that is running keeps
  // its closure until it returns).
  const std::shared_ptr<Command> replaced = std::move(entry.command);
  entry.command = cmd;
  entry.script = script;
  entry.keeper = keeper_window;
  entry.hook = add_destroy_hook(keeper_window, [key, weak = std::weak_ptr<Command>(cmd)] {
    auto it = g_state->bindings.find(key);
    const std::shared_ptr<Command> mine = weak.lock();
    if (it == g_state->bindings.end() || !mine || it->second.command != mine) return;
    const std::string script = std::move(it->second.script);
    g_state->bindings.erase(it);
    // A target that outlives the keeper loses the binding with the command.
    try {
      if (key.first != "." && exists(key.first) && call({"bind", key.first, key.second}) == script)
        call({"bind", key.first, key.second, ""});
    } catch (const TclError&) {
      // The target went meanwhile, and its bindings with it.
    }
    mine->release();
  });
  if (replaced) replaced->release();
}

void unbind(const std::string& target, const std::string& sequence) {
  call({"bind", target, sequence, ""});
  auto it = g_state->bindings.find({target, sequence});
  if (it == g_state->bindings.end()) return;
  remove_destroy_hook(it->second.keeper, it->second.hook);
  const std::shared_ptr<Command> cmd = std::move(it->second.command);
  g_state->bindings.erase(it);
  if (cmd) cmd->release();
}

// ---- timers ---------------------------------------------------------------------

Timer after(int ms, std::function<void()> fn) {
  ip();
  Timer t;
  t.id_ = ++g_state->next_timer;
  auto rec = std::make_unique<TimerRec>();
  rec->fn = std::move(fn);
  rec->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, timer_proc,
                                      reinterpret_cast<ClientData>(static_cast<std::uintptr_t>(t.id_)));
  g_state->timers.emplace(t.id_, std::move(rec));
  return t;
}

void Timer::cancel() {
  if (!g_state || id_ == 0) return;
  auto it = g_state->timers.find(id_);
  if (it == g_state->timers.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  auto rec = std::move(it->second);
  g_state->timers.erase(it);
}

bool Timer::pending() const { return g_state && id_ != 0 && g_state->timers.count(id_) != 0; }

// ---- hand-over ------------------------------------------------------------------

void post(std::function<void()> fn) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
  std::unique_lock<std::mutex> lock(hub().m);
  if (!hub().open) {
    lock.unlock();
    return;  // dropped; the closure is destroyed outside the lock
  }
  queue_post(hub().thread, boxed.release());
}

bool posting_closed() {
  std::lock_guard<std::mutex> lock(hub().m);
  return !hub().open;
}

// ---- loop -----------------------------------------------------------------------

void run() {
  while (g_state && !g_state->stop && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

void process_pending() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

bool exists(const std::string& window) {
  if (!g_state || Tk_GetNumMainWindows() == 0 || !Tk_MainWindow(g_state->ip)) {
    if (g_state) Tcl_ResetResult(g_state->ip);
    return false;
  }
  try {
    return call_bool({"winfo", "exists", window});
  } catch (const TclError&) {
    return false;
  }
}

void wait_window(const std::string& window) {
  while (exists(window)) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool dispatch_until(const std::function<bool()>& pred, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string new_path(const std::string& parent, std::string_view stem) {
  static std::uint64_t counter = 0;
  std::string base = parent == "." ? std::string() : parent;
  for (;;) {
    std::string p = base + "." + std::string(stem) + std::to_string(++counter);
    if (!exists(p)) return p;
  }
}

// ---- interpreter ----------------------------------------------------------------

Interp::Interp() : st_(std::make_unique<State>()) {
  std::call_once(g_process_once, [] {
    Tcl_FindExecutable(nullptr);
    // Under LANG=C the system encoding would be iso8859-1 and Japanese file names fail.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
  });
  if (!g_utf8) g_utf8 = Tcl_GetEncoding(nullptr, "utf-8");
  if (g_state) throw std::logic_error("tk: an interpreter already exists");
  Tcl_Interp* in = Tcl_CreateInterp();
  if (Tcl_Init(in) != TCL_OK || Tk_Init(in) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(in);
    Tcl_DeleteInterp(in);
    throw TclError(msg);
  }
  st_->ip = in;
  g_state = st_.get();
  g_interp = this;

  st_->own_commands.emplace_back([](const Args& a) {
    report_background_error(a.empty() ? std::string("(no message)") : a[0]);
    return std::string();
  });
  call({"interp", "bgerror", "", st_->own_commands.back().name()});
  // `exit` ends the program in order: the main window goes, the loop stops.
  st_->own_commands.emplace_back([](const Args&) {
    if (g_state) g_state->stop = true;
    if (exists(".")) call({"destroy", "."});
    return std::string();
  });
  call({"rename", "::exit", ""});
  // The renamed command keeps its token; the handle releases it under its new name.
  call({"rename", st_->own_commands.back().name(), "::exit"});

  Tk_CreateEventHandler(Tk_MainWindow(in), StructureNotifyMask, main_window_event, nullptr);
  {
    std::lock_guard<std::mutex> lock(hub().m);
    hub().open = true;
    hub().thread = Tcl_GetCurrentThread();
  }
  // Tcl makes its queue mutex on first use; make that first use this thread's.
  queue_post(Tcl_GetCurrentThread(), nullptr);
}

Interp::~Interp() {
  close_posting();
  st_->stop = true;
  for (auto& [id, rec] : st_->timers) Tcl_DeleteTimerHandler(rec->token);
  auto timers = std::move(st_->timers);
  st_->timers.clear();
  timers.clear();
  if (Tk_GetNumMainWindows() > 0 && Tk_MainWindow(st_->ip)) {
    try {
      call({"destroy", "."});
    } catch (const TclError&) {
      // Deleting the interpreter below ends the windows all the same.
    }
  }
  Tcl_CancelIdleCall(run_graveyard, nullptr);
  while (!st_->graveyard.empty() || !st_->on_destroy.empty()) {
    for (auto& [w, fns] : st_->on_destroy)
      for (auto& entry : fns) st_->graveyard.push_back(std::move(entry.second));
    st_->on_destroy.clear();
    run_graveyard(nullptr);
  }
  st_->bindings.clear();
  st_->own_commands.clear();
  Tcl_Interp* in = st_->ip;
  Tcl_DeleteInterp(in);
  g_state = nullptr;
  g_interp = nullptr;
}

Tcl_Interp* Interp::raw() const { return st_->ip; }

Interp& interp() {
  if (!g_state || !g_interp) throw std::logic_error("tk: no interpreter");
  return *g_interp;
}

bool have_interp() { return g_state != nullptr; }

void finalize() {
  if (g_state) return;
  if (g_utf8) {
    Tcl_FreeEncoding(g_utf8);
    g_utf8 = nullptr;
  }
  Tcl_Finalize();
}

}  // namespace tk
