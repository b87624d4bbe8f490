// Times a full first retrieval against a bare fetch of the same mails.
//
//   bench_retrieval [N] [--runs K] [--mailbox STEM] [--only realistic|plain] [--program PATH]
//                   [--keep] [--timeline]
//     N defaults to 5000; the test Dovecot must run. Each measurement is taken K times
//     (default 3; the machine is shared) and its median is the figure. --mailbox names
//     the mailboxes STEMr@example.com and STEMp@example.com and uses them again when they
//     already hold N mails (filling one takes a minute). --keep leaves the data folders
//     for a look, --timeline prints the program's console lines with the time each arrived.
//
// Two mailboxes of N mails each on the test server: the realistic one (a third
// ISO-2022-JP 7bit, a third Shift_JIS in Base64, a third UTF-8 in Base64, encoded-word
// subjects, every fourth mail with an HTML part, one in a hundred with a 100 KB PDF;
// about 17 KB a mail) and the plain one (UTF-8, 8bit, text/plain, about 10 KB). For each,
// each in a process of its own:
//   (a) one UID FETCH RFC822 of all of them, streamed, over implicit TLS;
//   (b) fetch_emails into an empty data folder over the same kind of connection;
// and on the realistic mailbox, when a display is there (DISPLAY, xdotool):
//   (c) the program itself (build/tavirel) on a fresh data folder holding the account,
//       from the console line that starts its first retrieval to the run's summary line.
// Prints the times, the ratios to (a) and the peak resident memory of each, and one line
// "FIGURE name value unit target" per figure for scripts/bench.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/connection.h"
#include "accounts/stores.h"
#include "app/paths.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "realistic_mail.h"
#include "retrieval/fetch_emails.h"
#include "child_process.h"
#include "figure.h"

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

void no_progress(size_t, size_t, void*) {}

struct BareCount {
  long long bytes = 0;
  long long messages = 0;
};

void count_att(mailimap_msg_att* att, void* context) {
  auto* c = static_cast<BareCount*>(context);
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822)
      c->bytes += static_cast<long long>(item->att_data.att_static->att_data.att_rfc822.att_length);
  }
  ++c->messages;
}

// One UID FETCH RFC822 for every UID, each message dropped as it arrives.
long long bare_fetch(const accounts::AccountRecord& a) {
  accounts::ImapConnection conn = accounts::connect_imap(a.imap_server, a.email, a.password, a.ssl_mode);
  imap::Client& c = conn.client();
  imap::examine(c, "INBOX");
  std::vector<imap::Uid> uids = imap::uid_search_since(c, imap::Date{1990, 1, 1});
  mailimap_set* set = mailimap_set_new_empty();
  mailimap_set_add_interval(set, 1, 0);  // 1:*
  mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att(mailimap_fetch_att_new_rfc822());
  BareCount count;
  mailimap_set_progress_callback(c.session(), no_progress, no_progress, nullptr);
  mailimap_set_msg_att_handler(c.session(), count_att, &count);
  clist* result = nullptr;
  int rc = mailimap_uid_fetch(c.session(), set, type, &result);
  mailimap_set_msg_att_handler(c.session(), nullptr, nullptr);
  mailimap_set_progress_callback(c.session(), nullptr, nullptr, nullptr);
  if (result) mailimap_fetch_list_free(result);
  mailimap_fetch_type_free(type);
  mailimap_set_free(set);
  c.check(rc, "UID FETCH");
  if (count.messages != static_cast<long long>(uids.size())) throw std::runtime_error("bare fetch lost messages");
  return count.bytes;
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
  double process_s = 0;  // process start to the summary line
  double peak_mb = 0;
  std::string own_line;  // the run's own "所要時間" line
  std::vector<std::pair<double, std::string>> lines;  // each console line, seconds after the process start
};

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The program on a fresh data folder holding the account, on this display: its start-up
// notice is confirmed with Return, its first retrieval is timed from its console lines,
// and it is stopped once the run has written its summary.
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

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto t0 = Clock::now();
  const pid_t pid = spawn({program}, &actions, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const pid_t press = spawn({"xdotool", "search", "--sync", "--onlyvisible", "--classname", "^notice", "mousemove",
                             "--window", "%1", "250", "250", "key", "Return"},
                            &quiet);
  posix_spawn_file_actions_destroy(&quiet);

  ProgramRun r;
  std::optional<Clock::time_point> run_start;
  FILE* lines = fdopen(out[0], "r");
  char buf[4096];
  bool done = false;
  while (!done && std::fgets(buf, sizeof buf, lines)) {
    const std::string line(buf);
    r.lines.emplace_back(seconds_since(t0), line.substr(0, line.size() - (line.empty() || line.back() != '\n' ? 0 : 1)));
    if (starts_with(line, "メール受信と分類処理を実行中")) run_start = Clock::now();
    if (starts_with(line, "✅ メール受信と分類完了までの所要時間")) r.own_line = line.substr(0, line.size() - 1);
    if (starts_with(line, "✅ 今回受信したメール件数") && run_start) {
      r.run_s = seconds_since(*run_start);
      r.process_s = seconds_since(t0);
      done = true;
    }
  }
  kill(pid, SIGTERM);
  kill(press, SIGTERM);
  fclose(lines);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  waitpid(press, &status, 0);
  if (!done) throw std::runtime_error("the program ended before its summary line");
  r.peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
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
  std::vector<double> bare_s, bare_peak, run_s, run_peak;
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

void report(const char* name, std::size_t n, const Mailbox& box, const Result& r) {
  std::printf("%s: %zu messages, %.1f KB each on average, %.1f MB in all (APPEND %.1f s)\n", name, n,
              box.mb * 1024.0 / static_cast<double>(n), box.mb, box.load_s);
  const double bare = median(r.bare_s), run = median(r.run_s);
  std::printf("  medians of %zu rounds (each round's figure in brackets)\n", r.run_s.size());
  std::printf("  (a) bare UID FETCH RFC822:  %.2f s [%s]  (%.1f MB received)  peak RSS %.1f MB\n", bare,
              listed(r.bare_s, "%.2f").c_str(), static_cast<double>(r.bare_bytes) / 1048576.0, median(r.bare_peak));
  std::printf("  (b) fetch_emails run:       %.2f s [%s]  (%zu message files)  peak RSS %.1f MB [%s]\n", run,
              listed(r.run_s, "%.2f").c_str(), r.files, median(r.run_peak), listed(r.run_peak, "%.1f").c_str());
  std::printf("  ratio (b)/(a):              %.2f  (target: at most 1.5)\n", run / bare);
  const std::string prefix = std::string("retrieval.") + name + ".";
  figure(prefix + "bare_fetch", bare, "s");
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

    if (only.empty() || only == "realistic") {
      const Mailbox real = fill_mailbox(stem + "r@example.com", n, bench::realistic_message);
      const Result rr = measure(real, root + "/real-appdata", n, runs);
      complete = complete && rr.complete;
      report("realistic", n, real, rr);
      figure("retrieval.realistic.fetch_emails_peak", median(rr.run_peak), "MB", kPeakTodayMb);
      std::vector<ProgramRun> program_runs;
      for (std::size_t k = 0; k < runs; ++k)
        if (auto p = time_program(program, real.account, root)) program_runs.push_back(std::move(*p));
      if (!program_runs.empty()) {
        std::vector<double> run_s, process_s, peak;
        for (const ProgramRun& p : program_runs) {
          run_s.push_back(p.run_s);
          process_s.push_back(p.process_s);
          peak.push_back(p.peak_mb);
        }
        const double bare = median(rr.bare_s);
        std::printf("  (c) the program, run start to summary: %.2f s [%s] (process start to summary %.2f s)  "
                    "peak RSS %.1f MB\n",
                    median(run_s), listed(run_s, "%.2f").c_str(), median(process_s), median(peak));
        std::printf("      its own line: %s\n", program_runs.back().own_line.c_str());
        if (timeline)
          for (const auto& [at, line] : program_runs.back().lines) std::printf("      %7.3f s  %s\n", at, line.c_str());
        std::printf("  ratio (c)/(a):              %.2f  (target: at most 1.5)\n", median(run_s) / bare);
        figure("retrieval.realistic.program", median(run_s), "s");
        figure("retrieval.realistic.program_ratio", median(run_s) / bare, "x", 1.5);
      } else {
        std::printf("  (c) the program: skipped (needs DISPLAY, xdotool and %s)\n", program.c_str());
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
