// The main window's lists at scale: a main classification file of 20,000 rows with bodies
// of about 5 KB, loaded and painted, then searched by a body term. Prints the times and
// the peak memory. Needs an X display (run it under tests/support/with-xvfb).
//   bench_lists [rows] [body bytes] [search rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::size_t body_bytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 5000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  const std::string root = bench::make_data_folder();

  // The file is made in a process of its own, so that the peak below is the window's alone.
  bench::in_child([&] {
    std::mt19937 rng(7);
    std::vector<app::csv::Record> records{app::header_fields()};
    for (int i = 0; i < rows; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
      records.push_back({std::to_string(i + 1), time, i % 2 ? "人" : "案件",
                         "【案件】Java開発 No." + std::to_string(i), "partner@example.com", "sales@example.com",
                         body(rng, body_bytes, i), "sales@example.com", app::eml_folder + "/" + std::to_string(i) + ".eml",
                         i % 50 == 0 ? "✔" : "\u3000"});
    }
    app::csv::write_file(app::メール分類ファイル, records);
    return 0LL;
  });
  const auto file_bytes = std::filesystem::file_size(app::メール分類ファイル);

  double load_s = 0, search_s = 0, first_search_s = 0;
  std::size_t shown = 0, hits = 0;
  {
    tk::Interp interp;
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    tk::after(20, bench::confirm_notices);
    MailApp app_window(".");
    app_window.start();  // loads once itself; the timed load follows
    tk::call({"update"});

    const auto t0 = Clock::now();
    app_window.load_from_csv();
    tk::call({"update", "idletasks"});
    load_s = since(t0);
    shown = tk::tree_children(app_window.anken_tree).size() + tk::tree_children(app_window.person_tree).size();

    // Each search starts from the full lists on the screen, as after a load, a moment later
    // (the time it takes to type a term: what the load left for later has been done); the
    // figure is the median of the rounds.
    tk::call({app_window.entry_body, "insert", 0, "kubernetes 移行"});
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
    std::sort(times.begin(), times.end());
    search_s = times[times.size() / 2];
    hits = tk::tree_children(app_window.anken_tree).size() + tk::tree_children(app_window.person_tree).size();
  }
  tk::finalize();
  std::filesystem::remove_all(root);

  std::printf("rows: %d, body bytes: %zu, file: %.1f MiB\n", rows, body_bytes, static_cast<double>(file_bytes) / 1048576.0);
  std::printf("load_from_csv with painting: %.3f s (%zu items shown; target 0.35 s)\n", load_s, shown);
  std::printf("body search: %.4f s median of %d, the first %.4f s (%zu hits; target 0.02 s)\n", search_s, rounds,
              first_search_s, hits);
  std::printf("peak memory: %ld MiB\n", bench::peak_mib());
  const double file_mib = static_cast<double>(file_bytes) / 1048576.0;
  bench::figure("lists.load_paint", load_s, "s", 0.35);
  bench::figure("lists.body_search", search_s, "s", 0.02);
  bench::figure("lists.peak_memory", static_cast<double>(bench::peak_mib()), "MiB", 2.5 * file_mib);
  return 0;
}
