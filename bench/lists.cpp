// The main window's lists at scale: main classification files of 20,000 and 100,000 rows
// with bodies of about 5 KB, each loaded and painted, reloaded by the reset button
// (表示リセット, timed from the press to the painted lists, beside Python's csv module
// merely reading the same file), then searched by a body term. Prints the times and the
// peak memory against the file's size. Needs an X display (tests/support/with-xvfb).
//   bench_lists [rows] [body bytes] [rounds]     (rows given: that size alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "app/csv.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "tk/tk.h"
#include "tk/widgets.h"

#include "bench_support.h"
#include "child_process.h"
#include "figure.h"

namespace {

using bench::Clock;
using bench::since;

// A body like the mails of the trade: Japanese prose, skills, prices, a signature.
std::string body(std::mt19937& rng, std::size_t bytes, int n) {
  static const char* const pieces[] = {
      "お世話になっております。", "下記案件のご紹介です。", "【概要】基幹システムの保守開発",
      "【スキル】Java, Spring, Oracle", "【単価】60万〜70万円", "【場所】東京都港区（リモート併用）",
      "【期間】即日〜長期", "詳細\u3000設計から担当いただきます。", "ＡＷＳ の経験があれば尚可。",
      "面談は1回、弊社同席となります。", "ご検討のほどよろしくお願いいたします。\r\n",
      "────────────────\r\n株式会社サンプル 営業部\r\n", "TEL 03-0000-0000 / mail: sales@example.com\r\n"};
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  while (out.size() < bytes) out += pieces[pick(rng)];
  if (n % 97 == 0) out += "Kubernetes 移行プロジェクト";  // the term searched for
  return out;
}

// Python's csv module merely reading the file (bench/csv_read.py): its own seconds.
std::optional<double> python_csv_seconds(const std::string& path) {
  const auto line = bench::python_says("csv_read.py", {path});
  double seconds = 0;
  long long rows = 0;
  if (!line || std::sscanf(line->c_str(), "%lf %lld", &seconds, &rows) != 2) return std::nullopt;
  return seconds;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One size, in a process of its own (its peak is the window's alone): the file made in
// another, then the window loads it, the reset button is pressed `rounds` times (each
// timed from the press to the painted lists), and the body search is timed.
void measure(int rows, std::size_t body_bytes, int rounds, bool old_figures) {
  const std::string root = bench::make_data_folder();
  bench::in_child([&] {
    std::mt19937 rng(7);
    app::csv::FileWriter out(app::メール分類ファイル);
    out.add(app::header_fields());
    for (int i = 0; i < rows; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
      out.add(app::csv::Record{std::to_string(i + 1), time, i % 2 ? "人" : "案件",
                               "【案件】Java開発 No." + std::to_string(i), "partner@example.com", "sales@example.com",
                               body(rng, body_bytes, i), "sales@example.com",
                               app::eml_folder + "/" + std::to_string(i) + ".eml", i % 50 == 0 ? "✔" : "\u3000"});
    }
    out.commit();
    return 0LL;
  });
  const auto file_bytes = std::filesystem::file_size(app::メール分類ファイル);
  const double file_mib = static_cast<double>(file_bytes) / 1048576.0;
  std::vector<double> pythons;
  for (int k = 0; k < 3; ++k)
    if (auto py = python_csv_seconds(app::メール分類ファイル)) pythons.push_back(*py);

  bench::reset_peak();
  double load_s = 0, search_s = 0, first_search_s = 0;
  std::vector<double> resets;
  std::size_t shown = 0, hits = 0;
  {
    tk::Interp interp;
    bench::show_root();
    MailApp app_window(".");
    app_window.start();  // loads once itself; the timed loads follow
    tk::call({"update"});

    const auto t0 = Clock::now();
    app_window.load_from_csv();
    tk::call({"update", "idletasks"});
    load_s = since(t0);
    shown = tk::tree_children(app_window.anken_tree).size() + tk::tree_children(app_window.person_tree).size();

    for (int round = 0; round < rounds; ++round) {
      tk::call({"update"});
      tk::call({"after", 200});
      tk::call({"update"});
      const auto t = Clock::now();
      tk::call({app_window.main_window_state().reset_btn, "invoke"});
      tk::call({"update", "idletasks"});
      resets.push_back(since(t));
    }

    // Each search starts from the full lists on the screen, as after a load, a moment later
    // (the time it takes to type a term: what the load left for later has been done); the
    // figure is the median of the rounds.
    tk::call({app_window.main_window_state().entry_body, "insert", 0, "kubernetes 移行"});
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      if (round > 0) app_window.populate_trees(app_window.lists.案件リスト(), app_window.lists.人リスト());
      tk::call({"update"});
      tk::call({"after", 200});
      tk::call({"update"});
      const auto t1 = Clock::now();
      app_window.search_data();
      tk::call({"update", "idletasks"});
      times.push_back(since(t1));
      tk::call({"update"});
    }
    first_search_s = times.front();
    search_s = median_of(times);
    hits = tk::tree_children(app_window.anken_tree).size() + tk::tree_children(app_window.person_tree).size();
  }
  tk::finalize();
  const double peak = bench::status_mb("VmHWM:");
  std::filesystem::remove_all(root);

  const double reset_s = median_of(resets);
  char name[64];
  std::snprintf(name, sizeof name, "lists.%dk.", rows / 1000);
  const std::string prefix = name;
  std::printf("rows: %d, body bytes: %zu, file: %.1f MiB\n", rows, body_bytes, file_mib);
  std::printf("  load_from_csv with painting: %.3f s (%zu items shown)\n", load_s, shown);
  std::printf("  表示リセット pressed to the painted lists: %.3f s, median of [", reset_s);
  for (double r : resets) std::printf(" %.3f", r);
  std::printf(" ]\n");
  if (!pythons.empty()) {
    std::printf("  Python csv reading the file: %.3f s, median of [", median_of(pythons));
    for (double p : pythons) std::printf(" %.3f", p);
    std::printf(" ]; ratio %.2f (target at most 0.3)\n", reset_s / median_of(pythons));
  }
  std::printf("  body search: %.4f s median of %d, the first %.4f s (%zu hits)\n", search_s, rounds, first_search_s, hits);
  std::printf("  peak memory: %.1f MiB = %.2f x the file (target at most 2.2)\n", peak, peak / file_mib);
  if (old_figures) {
    bench::figure("lists.load_paint", load_s, "s", 0.35);
    bench::figure("lists.body_search", search_s, "s", 0.02);
    bench::figure("lists.peak_memory", peak, "MiB", 2.5 * file_mib);
  }
  bench::figure(prefix + "reset_click", reset_s, "s");
  if (!pythons.empty()) {
    bench::figure(prefix + "python_csv", median_of(pythons), "s");
    bench::figure(prefix + "reset_click_ratio", reset_s / median_of(pythons), "x", 0.3);
  }
  bench::figure(prefix + "body_search", search_s, "s");
  bench::figure(prefix + "peak_over_file", peak / file_mib, "x", 2.2);
}

}  // namespace

int main(int argc, char** argv) {
  // Without a row count: 20,000 rows (about a month of mail) and 100,000 (about a year).
  const std::size_t body_bytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 5000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::vector<int> sizes{20000, 100000};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  for (int rows : sizes) {
    bench::in_child([&] {
      measure(rows, body_bytes, rounds, rows == 20000);
      return 0LL;
    });
  }
  return 0;
}
