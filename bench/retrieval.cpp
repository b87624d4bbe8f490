// Times a full first retrieval against the fastest plain fetch of the same mails.
//
//   bench_retrieval [N] [--runs K] [--mailbox STEM] [--only realistic|plain|run] [--program PATH]
//                   [--keep] [--timeline]
//     N defaults to 5000; the test Dovecot must run. Each measurement is taken K times
//     (default 3; the machine is shared) and its median is the figure. --mailbox names
//     the mailboxes STEMr@example.com and STEMp@example.com and uses them again when they
//     already hold N mails (filling one takes a minute). --keep leaves the data folders
//     for a look, --timeline prints the program's console lines with the time each arrived.
//     --only run runs one fetch_emails on the realistic mailbox in this process, for a profiler.
//
// Two mailboxes of N mails each on the test server: the realistic one (a third
// ISO-2022-JP 7bit, a third Shift_JIS in Base64, a third UTF-8 in Base64, encoded-word
// subjects, every fourth mail with an HTML part, one in a hundred with a 100 KB PDF;
// about 17 KB a mail) and the plain one (UTF-8, 8bit, text/plain, about 10 KB). For each,
// each in a process of its own:
//   (a) the limit: one UID FETCH 1:* (BODY.PEEK[]) over implicit TLS, literals copied
//       into buffers and nothing else (plain_fetch.h), beside Python's imaplib doing the
//       same (imaplib_fetch.py); ratios divide by the faster of the two;
//   (b) fetch_emails into an empty data folder over the same kind of connection;
// and on the realistic mailbox, when a display is there (DISPLAY, xdotool):
//   (c) the program itself (build/tavirel) on a fresh data folder holding the account,
//       from the press of OK on its start-up notice to the run's summary line, less the
//       100 ms the start-up waits before it builds the main window; its peak memory is
//       taken once the lists have been reloaded after the run, and again once the retention
//       of saved messages that the first run starts 3 s later has run;
//   (d) the main window in this benchmark's process, started without an account, then
//       given it: from the press of the Update button to the run's summary line, and to
//       the end of the run (lists reloaded).
// Prints the times, the ratios to (a) and the peak resident memory of each, and one line
// "FIGURE name value unit target" per figure for scripts/bench.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/connection.h"
#include "accounts/stores.h"
#include "app/paths.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "realistic_mail.h"
#include "retrieval/fetch_emails.h"
#include "app/startup.h"
#include "tk/tk.h"
#include "bench_support.h"
#include "child_process.h"
#include "figure.h"
#include "plain_fetch.h"

namespace {

namespace imap = mail::imap;
using Clock = std::chrono::steady_clock;

const char* kPassword = "pw-bench";
// Peak resident memory of fetch_emails on 5,000 realistic mails when this benchmark was
// written; the retrieval is not to need more.
constexpr double kPeakTodayMb = 108;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::figure;
using bench::in_child;
using bench::Phase;
using bench::run_program;
using bench::spawn;

// The limit: every mail of INBOX over one TLS connection, literals copied and dropped.
long long bare_fetch(const accounts::AccountRecord& a) {
  return bench::plain_fetch_all(a.imap_server, a.email, a.password).bytes;
}

// Python's imaplib doing the same, in a process of its own; its own timing (connect to
// the end of the fetch) is the figure. None when python3 cannot run it.
std::optional<double> python_fetch(const accounts::AccountRecord& a, long long expect_bytes) {
  const auto line = bench::python_says("imaplib_fetch.py", {a.imap_server, a.email, a.password});
  double seconds = 0;
  long long messages = 0, bytes = 0;
  if (!line || std::sscanf(line->c_str(), "%lf %lld %lld", &seconds, &messages, &bytes) != 3) return std::nullopt;
  if (bytes != expect_bytes) std::printf("  !! imaplib read %lld bytes, the plain fetch %lld\n", bytes, expect_bytes);
  return seconds;
}

// Points the data folder at `appdata` (created afresh) for this process.
void use_data_folder(const std::string& appdata) {
  std::filesystem::remove_all(appdata);
  setenv("APPDATA", appdata.c_str(), 1);
  app::init_paths();
  app::添付フォルダ = appdata + "/attached";
  app::setup_on_formed_paths();
}

struct Mailbox {
  accounts::AccountRecord account;
  double mb = 0;
  double load_s = 0;
};

// The mailbox of `email` holding mails 0 to n-1 of `make`; one that already holds n
// mails is taken as it is, one that holds some other number is refused.
Mailbox fill_mailbox(const std::string& email, std::size_t n, std::string (*make)(std::size_t)) {
  Mailbox box{{email, kPassword, "imap.example.com", "SSL/TLS"}};
  run_program({TAVIREL_SOURCE_DIR "/scripts/test-imap", "adduser", email, kPassword});
  long long bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += static_cast<long long>(make(i).size());
  box.mb = static_cast<double>(bytes) / 1048576.0;
  const long long held = in_child([&] {
                           imap::Client c = imap::Client::connect(box.account.imap_server, 993, true);
                           c.login(box.account.email, box.account.password);
                           imap::examine(c, "INBOX");
                           const auto uids = imap::uid_search_since(c, imap::Date{1990, 1, 1});
                           c.logout();
                           return static_cast<long long>(uids.size());
                         }).bytes;
  if (held == static_cast<long long>(n)) return box;
  if (held != 0)
    throw std::runtime_error(email + " holds " + std::to_string(held) + " mails, not " + std::to_string(n));
  box.load_s = in_child([&] {
                 imap::Client c = imap::Client::connect(box.account.imap_server, 993, true);
                 c.login(box.account.email, box.account.password);
                 for (std::size_t i = 0; i < n; ++i) imap::append(c, "INBOX", make(i));
                 c.logout();
                 return 0LL;
               }).seconds;
  return box;
}

struct ProgramRun {
  double run_s = 0;      // "メール受信と分類処理を実行中..." to the summary line
  double click_s = 0;    // the press of OK to the summary line, less the start-up's 100 ms
  double process_s = 0;  // process start to the summary line
  double peak_mb = 0;    // over the run, the reload of the lists after it and the retention
  double peak_to_lists_mb = 0;  // over the run and the reload only
  std::string own_line;  // the run's own "所要時間" line
  double click_at = 0;   // seconds after the process start
  double rss_peak = 0, rss_peak_at = 0;  // the highest resident memory sampled, and when
  std::vector<std::pair<double, double>> rss_series;  // (seconds after the start, MiB)
  std::vector<std::pair<double, std::string>> lines;  // each console line, seconds after the process start
};

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The lines a process writes, each with the time it arrived, read on a thread of their own.
class LineLog {
 public:
  LineLog(int fd, Clock::time_point t0, int echo = -1) : t0_(t0), echo_(echo) {
    reader_ = std::thread([this, fd] {
      FILE* in = fdopen(fd, "r");
      char buf[4096];
      while (in && std::fgets(buf, sizeof buf, in)) {
        std::string line(buf);
        if (echo_ >= 0 && ::write(echo_, line.data(), line.size()) < 0) echo_ = -1;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard<std::mutex> lock(m_);
        lines_.emplace_back(seconds_since(t0_), std::move(line));
        changed_.notify_all();
      }
      if (in) fclose(in);
      std::lock_guard<std::mutex> lock(m_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~LineLog() { reader_.join(); }
  // When the first line that starts with `prefix` arrived (seconds after t0), waiting at
  // most `wait` for it; none when it did not come.
  std::optional<double> wait_for(const char* prefix, std::chrono::milliseconds wait = std::chrono::minutes(3)) {
    std::unique_lock<std::mutex> lock(m_);
    std::optional<double> at;
    changed_.wait_for(lock, wait, [&] {
      for (const auto& [t, line] : lines_)
        if (starts_with(line, prefix)) {
          at = t;
          return true;
        }
      return ended_;
    });
    return at;
  }
  std::vector<std::pair<double, std::string>> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  Clock::time_point t0_;
  int echo_;
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::pair<double, std::string>> lines_;
  bool ended_ = false;
  std::thread reader_;
};

const char* const kRunStart = "メール受信と分類処理を実行中";
const char* const kOwnLine = "✅ メール受信と分類完了までの所要時間";
const char* const kSummary = "✅ 今回受信したメール件数";
const char* const kReloaded = "受信が完了しました。";

// A field of /proc/PID/status in MB.
double process_status_mb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stod(line.substr(n)) / 1024.0;
  return 0;
}

// Runs xdotool with these arguments to its end (at most 30 s); its first line of output.
std::string xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "30", "xdotool"});
  int out = -1;
  const pid_t pid = bench::spawn_reading(args, out, environ, true);
  int status = 0;
  const std::string text = bench::read_to_end(pid, out, status);
  return text.substr(0, text.find('\n'));
}

// The program on a fresh data folder holding the account, on this display: its start-up
// notice is confirmed with Return, its first retrieval is timed from its console lines,
// and it is stopped once the lists have been reloaded after the run.
std::optional<ProgramRun> time_program(const std::string& program, const accounts::AccountRecord& account,
                                       const std::string& root) {
  if (!getenv("DISPLAY") || ::access(program.c_str(), X_OK) != 0) return std::nullopt;
  const std::string appdata = root + "/program-appdata";
  in_child([&] {
    use_data_folder(appdata);
    accounts::save_accounts_encrypted({account});
    return 0LL;
  });
  std::filesystem::create_directories(root + "/program-tmp");

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!starts_with(*e, "APPDATA=") && !starts_with(*e, "TMPDIR=")) env_text.emplace_back(*e);
  env_text.push_back("APPDATA=" + appdata);
  env_text.push_back("TMPDIR=" + root + "/program-tmp");
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  int out = -1;
  const auto t0 = Clock::now();
  const pid_t pid = bench::spawn_reading({program}, out, env.data());

  ProgramRun r;
  std::optional<double> summary, reloaded;
  // The resident memory every few milliseconds, to tell which step holds the peak.
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const double rss = process_status_mb(pid, "VmRSS:");
      r.rss_series.emplace_back(seconds_since(t0), rss);
      if (rss > r.rss_peak) {
        r.rss_peak = rss;
        r.rss_peak_at = seconds_since(t0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  {
    LineLog log(out, t0);
    // The notice once it is on the screen, the pointer on it; then the press, timed.
    const std::string notice = xdotool({"search", "--sync", "--onlyvisible", "--classname", "^notice"});
    if (!notice.empty()) {
      xdotool({"mousemove", "--window", notice, "250", "250"});
      r.click_at = seconds_since(t0);
      xdotool({"key", "Return"});  // through XTEST, as a keyboard does: the notice has the focus
      summary = log.wait_for(kSummary);
      reloaded = log.wait_for(kReloaded, std::chrono::seconds(30));
      // What the reload left to the event loop (the repaint of both lists) comes next, and
      // 3 s after the reload the retention of saved messages that the first run starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      r.peak_to_lists_mb = process_status_mb(pid, "VmHWM:");
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      r.peak_mb = process_status_mb(pid, "VmHWM:");
    }
    sampling = false;
    sampler.join();
    kill(pid, SIGTERM);
    r.lines = log.lines();
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  // A display shared with other programs: a notice that never showed, or a run that began
  // before this press (something else pressed a key there), does not count.
  const bool started_before = std::any_of(r.lines.begin(), r.lines.end(), [&](const auto& l) {
    return starts_with(l.second, kRunStart) && l.first < r.click_at;
  });
  if (r.click_at == 0 || started_before) {
    std::printf("  !! the program's start-up notice was %s; that round does not count\n",
                r.click_at == 0 ? "not found within 30 s" : "pressed before this press (a shared display?)");
    return std::nullopt;
  }
  if (!summary) throw std::runtime_error("the program ended before its summary line");
  if (r.peak_mb == 0) r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  for (const auto& [at, line] : r.lines) {
    if (starts_with(line, kRunStart) && r.run_s == 0) r.run_s = *summary - at;
    if (starts_with(line, kOwnLine)) r.own_line = line;
  }
  r.process_s = *summary;
  r.click_s = *summary - r.click_at - 0.1;
  return r;
}

// The main window in this process, started without an account (so no run starts by
// itself), then given the account: the press of the Update button is timed to the run's
// summary line and to the run's end, when both lists have been reloaded.
struct UpdateClick {
  double summary_s = 0, end_s = 0, peak_mb = 0;
};

UpdateClick time_update_click(const accounts::AccountRecord& account, const std::string& appdata) {
  UpdateClick r;
  const Phase p = in_child(
      [&] {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[1]);
        std::optional<double> summary;
        double end = 0;
        {
          const auto t0 = Clock::now();
          LineLog log(pipe_fds[0], t0, saved);
          {
            tk::Interp interp;
            bench::show_root();
            MailApp window(".");
            window.start();
            tk::call({"update"});
            app::ACCOUNTS = {account};
            bench::reset_peak();
            const auto click = Clock::now();
            tk::call({window.update_btn, "invoke"});
            while (window.retrieval_state()._retrieval_running) {
              tk::call({"update"});
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            end = seconds_since(click);
            const double click_at = std::chrono::duration<double>(click - t0).count();
            if (auto at = log.wait_for(kSummary, std::chrono::seconds(5))) summary = *at - click_at;
            tk::call({"update"});
          }
          tk::finalize();
          std::fflush(stdout);
          dup2(saved, STDOUT_FILENO);  // the log's pipe ends: its reader stops
        }
        if (!summary) throw std::runtime_error("the Update run wrote no summary line");
        // Both times in one number: milliseconds each.
        return static_cast<long long>(*summary * 1e4) * 100000000LL + static_cast<long long>(end * 1e4);
      },
      [&] { use_data_folder(appdata); });
  r.summary_s = static_cast<double>(p.bytes / 100000000LL) / 1e4;
  r.end_s = static_cast<double>(p.bytes % 100000000LL) / 1e4;
  r.peak_mb = p.peak_mb;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string listed(const std::vector<double>& v, const char* format) {
  std::string out;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, format, x);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

// Each measurement of every round: a bare fetch, then a run into an empty data folder.
struct Result {
  std::vector<double> bare_s, bare_peak, python_s, run_s, run_peak;
  long long bare_bytes = 0;
  std::size_t files = 0;  // of the last run
  bool complete = true;
};

Result measure(const Mailbox& box, const std::string& appdata, std::size_t n, std::size_t runs) {
  Result r;
  for (std::size_t k = 0; k < runs; ++k) {
    const Phase bare = in_child([&] { return bare_fetch(box.account); });
    r.bare_s.push_back(bare.seconds);
    r.bare_peak.push_back(bare.peak_mb);
    r.bare_bytes = bare.bytes;
    if (auto py = python_fetch(box.account, bare.bytes)) r.python_s.push_back(*py);
    const Phase run = in_child(
        [&] {
          // Kept past the timing, as the row lists keep a run's rows.
          static retrieval::FetchResult result;
          result = retrieval::fetch_emails(false, accounts::AccountList{box.account});
          if (result.error) throw std::runtime_error(*result.error);
          return 0LL;
        },
        [&] { use_data_folder(appdata); });
    r.run_s.push_back(run.seconds);
    r.run_peak.push_back(run.peak_mb);
    r.files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(appdata + "/Osmerin/eml保存")) ++r.files;
    // A run that saved fewer files than the box holds mails failed part-way (see its console lines).
    if (r.files != n) {
      std::printf("  !! only %zu of %zu mails were saved: the run failed part-way\n", r.files, n);
      r.complete = false;
    }
  }
  return r;
}

// The faster of the plain fetch and Python's.
double limit(const Result& r) {
  const double plain = median(r.bare_s);
  return r.python_s.empty() ? plain : std::min(plain, median(r.python_s));
}

void report(const char* name, std::size_t n, const Mailbox& box, const Result& r) {
  std::printf("%s: %zu messages, %.1f KB each on average, %.1f MB in all (APPEND %.1f s)\n", name, n,
              box.mb * 1024.0 / static_cast<double>(n), box.mb, box.load_s);
  const double run = median(r.run_s), bare = limit(r);
  std::printf("  medians of %zu rounds (each round's figure in brackets)\n", r.run_s.size());
  std::printf("  (a) plain UID FETCH 1:* (BODY.PEEK[]):  %.3f s [%s]  (%.1f MB received)  peak RSS %.1f MB\n",
              median(r.bare_s), listed(r.bare_s, "%.3f").c_str(), static_cast<double>(r.bare_bytes) / 1048576.0,
              median(r.bare_peak));
  if (!r.python_s.empty())
    std::printf("      Python imaplib, the same:          %.3f s [%s]\n", median(r.python_s),
                listed(r.python_s, "%.3f").c_str());
  std::printf("      the limit (the faster):            %.3f s\n", bare);
  std::printf("  (b) fetch_emails run:       %.2f s [%s]  (%zu message files)  peak RSS %.1f MB [%s]\n", run,
              listed(r.run_s, "%.2f").c_str(), r.files, median(r.run_peak), listed(r.run_peak, "%.1f").c_str());
  std::printf("  ratio (b)/(a):              %.2f  (target: at most 1.5)\n", run / bare);
  const std::string prefix = std::string("retrieval.") + name + ".";
  figure(prefix + "bare_fetch", median(r.bare_s), "s");
  if (!r.python_s.empty()) figure(prefix + "bare_fetch_python", median(r.python_s), "s");
  figure(prefix + "fetch_emails", run, "s");
  figure(prefix + "fetch_emails_ratio", run / bare, "x", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::size_t n = 5000, runs = 3;
    std::string program = TAVIREL_BINARY_DIR "/tavirel";
    std::string stem = "bench" + std::to_string(getpid()), only;
    bool keep = false, timeline = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--program" && i + 1 < argc) program = argv[++i];
      else if (a == "--runs" && i + 1 < argc) runs = std::max<std::size_t>(1, std::stoul(argv[++i]));
      else if (a == "--mailbox" && i + 1 < argc) stem = argv[++i];
      else if (a == "--only" && i + 1 < argc) only = argv[++i];
      else if (a == "--keep") keep = true;
      else if (a == "--timeline") timeline = true;
      else n = std::stoul(a);
    }
    mail::mime_init();

    // The data folders go under TMPDIR (default /tmp): the file system they are on counts.
    const char* tmpdir = getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/tavirel-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    const std::string root = tmpl;
    bool complete = true;

    if (only == "run") {
      // One fetch_emails on the realistic mailbox in this process, for a profiler.
      const Mailbox real = fill_mailbox(stem + "r@example.com", n, bench::realistic_message);
      use_data_folder(root + "/real-appdata");
      const auto t = Clock::now();
      const retrieval::FetchResult result = retrieval::fetch_emails(false, accounts::AccountList{real.account});
      std::printf("fetch_emails: %.3f s%s\n", seconds_since(t), result.error ? " (failed)" : "");
      std::filesystem::remove_all(root);
      return result.error ? 1 : 0;
    }
    if (only.empty() || only == "realistic") {
      const Mailbox real = fill_mailbox(stem + "r@example.com", n, bench::realistic_message);
      const Result rr = measure(real, root + "/real-appdata", n, runs);
      complete = complete && rr.complete;
      report("realistic", n, real, rr);
      figure("retrieval.realistic.fetch_emails_peak", median(rr.run_peak), "MB", kPeakTodayMb);
      std::vector<ProgramRun> program_runs;
      for (std::size_t k = 0; k < runs; ++k)
        if (auto p = time_program(program, real.account, root)) program_runs.push_back(std::move(*p));
      const double bare = limit(rr);
      if (!program_runs.empty()) {
        std::vector<double> run_s, click_s, process_s, peak, peak_to_lists;
        for (const ProgramRun& p : program_runs) {
          run_s.push_back(p.run_s);
          click_s.push_back(p.click_s);
          process_s.push_back(p.process_s);
          peak.push_back(p.peak_mb);
          peak_to_lists.push_back(p.peak_to_lists_mb);
        }
        std::printf("  (c) the program, OK pressed to summary, less 100 ms: %.3f s [%s]\n", median(click_s),
                    listed(click_s, "%.3f").c_str());
        std::printf("      run start to summary %.3f s [%s], process start to summary %.2f s\n", median(run_s),
                    listed(run_s, "%.3f").c_str(), median(process_s));
        std::printf("      peak RSS to the reloaded lists %.1f MiB [%s]; with the retention 3 s later %.1f MiB [%s]\n",
                    median(peak_to_lists), listed(peak_to_lists, "%.1f").c_str(), median(peak),
                    listed(peak, "%.1f").c_str());
        std::printf("      its own line: %s\n", program_runs.back().own_line.c_str());
        if (timeline) {
          std::printf("      %7.3f s  (OK pressed)\n", program_runs.back().click_at);
          std::printf("      %7.3f s  (the highest resident memory sampled: %.1f MiB)\n",
                      program_runs.back().rss_peak_at, program_runs.back().rss_peak);
          double shown_at = -1;
          std::printf("      resident memory (s MiB):");
          for (const auto& [at, mib] : program_runs.back().rss_series)
            if (at >= shown_at + 0.05) {
              std::printf(" %.2f %.0f", at, mib);
              shown_at = at;
            }
          std::printf("\n");
          for (const auto& [at, line] : program_runs.back().lines) std::printf("      %7.3f s  %s\n", at, line.c_str());
        }
        std::printf("  ratio (c)/(a):              %.2f  (target: at most 1.3)\n", median(click_s) / bare);
        figure("retrieval.realistic.program_first_start", median(click_s), "s");
        figure("retrieval.realistic.program_first_start_ratio", median(click_s) / bare, "x", 1.3);
        figure("retrieval.realistic.program_peak_to_lists", median(peak_to_lists), "MiB");
        figure("retrieval.realistic.program_peak", median(peak), "MiB", 160);
      } else {
        std::printf("  (c) the program: skipped (needs DISPLAY, xdotool and %s)\n", program.c_str());
      }
      if (getenv("DISPLAY")) {
        std::vector<double> summary_s, end_s, peak;
        for (std::size_t k = 0; k < runs; ++k) {
          const UpdateClick u = time_update_click(real.account, root + "/update-appdata");
          summary_s.push_back(u.summary_s);
          end_s.push_back(u.end_s);
          peak.push_back(u.peak_mb);
        }
        std::printf("  (d) the Update button pressed to summary: %.3f s [%s]; to the reloaded lists %.3f s [%s]\n",
                    median(summary_s), listed(summary_s, "%.3f").c_str(), median(end_s), listed(end_s, "%.3f").c_str());
        std::printf("      peak RSS of the window's process from the press %.1f MB [%s]\n", median(peak),
                    listed(peak, "%.1f").c_str());
        std::printf("  ratio (d)/(a):              %.2f  (target: at most 1.3)\n", median(summary_s) / bare);
        figure("retrieval.realistic.update_click", median(summary_s), "s");
        figure("retrieval.realistic.update_click_ratio", median(summary_s) / bare, "x", 1.3);
        figure("retrieval.realistic.update_click_to_lists", median(end_s), "s");
      }
    }

    if (only.empty() || only == "plain") {
      const Mailbox plain = fill_mailbox(stem + "p@example.com", n, bench::plain_message);
      const Result pr = measure(plain, root + "/plain-appdata", n, runs);
      complete = complete && pr.complete;
      report("plain", n, plain, pr);
      figure("retrieval.plain.fetch_emails_peak", median(pr.run_peak), "MB");
    }
    if (keep) std::printf("data folders kept in %s\n", root.c_str());
    else std::filesystem::remove_all(root);
    return complete ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_retrieval: %s\n", e.what());
    return 1;
  }
}
