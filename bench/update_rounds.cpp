// Memory over a day's use: the main window in this process takes a first retrieval of
// 2,000 realistic mails with the Update button, then 30 rounds of "100 new mails arrive,
// the user presses Update". Prints the resident memory after each round (once the run
// has ended and the window has done what the run left it), the allocator's own figures
// and the threads, and the figures for scripts/bench. Needs the test Dovecot and an X
// display (tests/support/with-xvfb).
//   bench_update_rounds [first] [rounds] [per round]     (default 2000 30 100)
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/records.h"
#include "app/state.h"
#include "app/startup.h"
#include "mail/imap.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "realistic_mail.h"
#include "tk/tk.h"

#include "bench_support.h"
#include "child_process.h"
#include "figure.h"

namespace {

namespace imap = mail::imap;

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The event loop served for a while, as when the user looks at the result.
void serve_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    tk::call({"update"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One press of the Update button, served to the run's end; its seconds.
double press_update(MailApp& window) {
  const auto t = std::chrono::steady_clock::now();
  tk::call({window.update_btn, "invoke"});
  while (window.retrieval_state()._retrieval_running) {
    tk::call({"update"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double s = bench::since(t);
  serve_for(std::chrono::milliseconds(400));
  return s;
}

struct Sample {
  double rss = 0, seconds = 0, heap_in_use = 0, heap_held = 0, mapped = 0;
  int threads = 0;
  std::size_t rows = 0;
};

Sample sample(double seconds, std::size_t rows) {
  const struct mallinfo2 mi = ::mallinfo2();
  Sample s;
  s.rss = bench::resident_mb();
  s.seconds = seconds;
  s.heap_in_use = static_cast<double>(mi.uordblks + mi.hblkhd) / 1048576.0;
  s.heap_held = static_cast<double>(mi.arena) / 1048576.0;  // every arena's heap, in use or free
  s.mapped = static_cast<double>(mi.hblkhd) / 1048576.0;
  s.threads = thread_count();
  s.rows = rows;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::size_t first = argc > 1 ? std::stoul(argv[1]) : 2000;
    const std::size_t rounds = argc > 2 ? std::stoul(argv[2]) : 30;
    const std::size_t per_round = argc > 3 ? std::stoul(argv[3]) : 100;
    mail::mime_init();

    const accounts::AccountRecord account{"rounds" + std::to_string(getpid()) + "@example.com", "pw-bench",
                                          "imap.example.com", "SSL/TLS"};
    bench::run_program({TAVIREL_SOURCE_DIR "/scripts/test-imap", "adduser", account.email, account.password});
    imap::Client mailbox = imap::Client::connect(account.imap_server, 993, true);
    mailbox.login(account.email, account.password);
    std::size_t made = 0;
    auto arrive = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) imap::append(mailbox, "INBOX", bench::realistic_message(made++));
    };
    arrive(first);

    const std::string root = bench::make_data_folder();
    std::vector<Sample> samples;
    double first_peak = 0, idle = 0, idle_heap = 0;
    {
      tk::Interp interp;
      bench::show_root();
      MailApp window(".");
      window.start();  // no account yet: no run starts by itself
      serve_for(std::chrono::milliseconds(200));
      idle = bench::resident_mb();
      idle_heap = sample(0, 0).heap_in_use;
      app::ACCOUNTS = {account};
      bench::reset_peak();
      const double s = press_update(window);
      first_peak = bench::status_mb("VmHWM:");
      samples.push_back(sample(s, window.lists.案件リスト().size() + window.lists.人リスト().size()));
      for (std::size_t r = 0; r < rounds; ++r) {
        arrive(per_round);
        const double t = press_update(window);
        samples.push_back(sample(t, window.lists.案件リスト().size() + window.lists.人リスト().size()));
      }
      std::printf("\nmalloc_info at the end:\n");
      std::fflush(stdout);
      ::malloc_info(0, stdout);
    }
    tk::finalize();
    mailbox.logout();
    std::filesystem::remove_all(root);

    std::printf("\nidle window before the first run: %.1f MiB (heap in use %.1f MiB); peak over the first run of %zu "
                "mails: %.1f MiB\n",
                idle, idle_heap, first, first_peak);
    std::printf("%5s %8s %8s %10s %10s %11s %8s %7s %6s\n", "round", "rows", "RSS MiB", "heap used", "heap held",
                "RSS - used", "mmapped", "threads", "s");
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      std::printf("%5zu %8zu %8.1f %10.1f %10.1f %11.1f %8.1f %7d %6.3f\n", i, s.rows, s.rss, s.heap_in_use, s.heap_held,
                  s.rss - s.heap_in_use, s.mapped, s.threads, s.seconds);
    }
    const double last = samples.back().rss;
    const Sample& before_ten = samples[samples.size() > 10 ? samples.size() - 11 : 0];
    const double ten_before = before_ten.rss;
    // What the resident memory holds beyond the heap in use: the allocator's and the
    // system's own share, which is what must settle (the rows themselves grow every round).
    const double beyond_growth =
        (last - samples.back().heap_in_use) - (ten_before - before_ten.heap_in_use);
    std::printf("growth over the last ten rounds: %.1f MiB (target at most 10); end %.1f MiB = %.2f x the first peak "
                "(target at most 1.5)\n",
                last - ten_before, last, last / first_peak);
    bench::figure("rounds.first_peak", first_peak, "MiB");
    bench::figure("rounds.growth_last_ten", std::max(0.0, last - ten_before), "MiB", 10);
    std::printf("of which beyond the heap in use: %.1f MiB; the heap in use grew %.1f MiB\n", beyond_growth,
                samples.back().heap_in_use - before_ten.heap_in_use);
    bench::figure("rounds.growth_last_ten_beyond_heap_in_use", beyond_growth, "MiB");
    bench::figure("rounds.end_rss", last, "MiB");
    bench::figure("rounds.end_over_first_peak", last / first_peak, "x", 1.5);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_update_rounds: %s\n", e.what());
    return 1;
  }
}
