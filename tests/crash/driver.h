#pragma once
// The crash driver run as a program of its own, with or without the preload shim, and
// the places of a data folder it works on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace crashtest {

struct Exit {
  bool killed = false;
  int code = -1;
};

// The driver with `args`; `shim` preloads the kill shim with these settings. Its standard
// output goes to `output` (dropped by default).
inline Exit run_driver(const std::vector<std::string>& args, const std::vector<std::string>& shim = {},
                       const std::string& output = "/dev/null") {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("TAVIREL_KILL", 0) == 0 ||
        v.rfind("TAVIREL_FAIL", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  if (!shim.empty()) {
    env.push_back(std::string("LD_PRELOAD=") + TAVIREL_KILL_SHIM);
    env.insert(env.end(), shim.begin(), shim.end());
  }
  std::vector<std::string> argv_s = {TAVIREL_CRASH_DRIVER};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  Exit x;
  x.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  x.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return x;
}

inline std::string osmerin(const std::string& root) { return root + "/Osmerin"; }
inline std::string main_of(const std::string& root) { return osmerin(root) + "/メール分類結果.csv"; }
inline std::string back_of(const std::string& root) { return osmerin(root) + "/裏更新結果.csv"; }
inline std::string emls_of(const std::string& root) { return osmerin(root) + "/eml保存"; }

}  // namespace crashtest
