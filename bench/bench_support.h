#pragma once
// What the benchmarks share: timing, peak memory, a private data folder, and the
// start-up notices confirmed while the main window is built.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "tk/tk.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline long peak_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// A fresh data folder under /tmp with the start-up set-up done on it; returns its root.
inline std::string make_data_folder() {
  char tmpl[] = "/tmp/tavirel-bench-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  std::filesystem::create_directories(root + "/tmp");
  app::init_paths();
  app::添付フォルダ = root + "/attached";
  app::setup_on_formed_paths();
  return root;
}

// Presses OK on every notice the main window shows while it is built (and after).
inline void confirm_notices() {
  for (const auto& w : tk::call_list({"winfo", "children", "."})) {
    if (tk::call({"winfo", "class", w}) != "Toplevel") continue;
    if (tk::exists(w + ".ok")) tk::call({w + ".ok", "invoke"});
  }
  tk::after(20, confirm_notices);
}

// The root window shown, every notice on it confirmed as it comes (the main window is
// built on it next).
inline void show_root() {
  app::create_root();
  tk::call({"wm", "deiconify", "."});
  tk::after(20, confirm_notices);
}

}  // namespace bench
