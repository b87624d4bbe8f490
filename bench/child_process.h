#pragma once
// What the benchmarks share: a fresh data folder, a helper program run to its end,
// and a measurement in a process of its own, so that each one's peak memory is its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/paths.h"
#include "app/state.h"

extern char** environ;

namespace bench {

// A new data folder under /tmp, set up as start-up sets it up; returns its root (APPDATA).
inline std::string fresh_data_folder() {
  char tmpl[] = "/tmp/tavirel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  const std::string root = tmpl;
  setenv("APPDATA", (root + "/appdata").c_str(), 1);
  app::init_paths();
  app::添付フォルダ = root + "/attached";
  app::setup_on_formed_paths();
  return root;
}

// Starts a program (looked up in PATH) with these file actions and this environment.
inline pid_t spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* actions = nullptr,
                   char** env = environ) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), env) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Starts a program with its standard output on a pipe, whose reading end goes to `out`;
// `quiet` sends its standard error to /dev/null.
inline pid_t spawn_reading(std::vector<std::string> args, int& out, char** env = environ, bool quiet = false) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  try {
    pid = spawn(std::move(args), &actions, env);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  out = fds[0];
  return pid;
}

// Everything a program started by spawn_reading writes, once it has ended; its exit
// status in `status`.
inline std::string read_to_end(pid_t pid, int out, int& status) {
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(out);
  waitpid(pid, &status, 0);
  return text;
}

#ifdef TAVIREL_SOURCE_DIR
// The first line a Python script of bench/ prints (Debian's python3), when it ends well;
// else none, with a line about it.
inline std::optional<std::string> python_says(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", std::string(TAVIREL_SOURCE_DIR "/bench/") + script};
  argv.insert(argv.end(), args.begin(), args.end());
  int out = -1;
  const pid_t pid = spawn_reading(argv, out);
  int status = 0;
  const std::string text = read_to_end(pid, out, status);
  const std::string line = text.substr(0, text.find('\n'));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) {
    std::printf("  !! %s: failed%s%s\n", script.c_str(), line.empty() ? "" : ": ", line.c_str());
    return std::nullopt;
  }
  return line;
}
#endif

inline void run_program(std::vector<std::string> args) {
  const pid_t pid = spawn(args);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// A field of /proc/self/status in MB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::char_traits<char>::length(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stod(line.substr(n)) / 1024.0;
  return 0;
}
inline double resident_mb() { return status_mb("VmRSS:"); }

// Starts the peak of resident memory afresh, so that what `prepare` held at its height
// does not count as the measured step's.
inline void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Phase {
  double seconds = 0;
  double peak_mb = 0;  // the process's peak resident memory
  double base_mb = 0;  // what it held when the timed part began
  long long bytes = 0;  // what the timed part returned
  bool ok = false;
};

// `prepare` runs first, untimed; then `measure` is timed. Throws when the child failed.
inline Phase in_child(const std::function<long long()>& measure, const std::function<void()>& prepare = {}) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Phase p;
    try {
      if (prepare) prepare();
      reset_peak();
      p.base_mb = resident_mb();
      const auto t0 = std::chrono::steady_clock::now();
      p.bytes = measure();
      p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      p.peak_mb = status_mb("VmHWM:");
      if (p.peak_mb == 0) {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        p.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
      }
      p.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench: %s\n", e.what());
    }
    std::fflush(stdout);
    const ssize_t w = write(fds[1], &p, sizeof p);
    _exit(w == static_cast<ssize_t>(sizeof p) && p.ok ? 0 : 1);
  }
  close(fds[1]);
  Phase p;
  const ssize_t r = read(fds[0], &p, sizeof p);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (r != static_cast<ssize_t>(sizeof p) || !p.ok) throw std::runtime_error("phase failed");
  return p;
}

}  // namespace bench
