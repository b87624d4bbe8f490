// The other-mail window at scale: a main classification file holding 20,000 rows of other
// mail (bodies of about 5 KB, one in five an HTML body with links) beside 4,000 project and
// personnel rows. Times the opening of the window (read, list filled, drawn) and a change of
// the selection (body found, cleaned, shown with its links), and for comparison a selection
// after the file has changed, and one filter keystroke. Needs an X display (run it under
// tests/support/with-xvfb).
//   bench_other [other rows] [body bytes] [selection changes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "reclassify/file_access.h"
#include "tk/tk.h"
#include "tk/widgets.h"

#include "bench_support.h"
#include "figure.h"

namespace {

using bench::Clock;
using bench::since;

// What other mail is: notices, newsletters, seminars, system mail; now and then HTML.
std::string body(std::mt19937& rng, std::size_t bytes, bool html) {
  static const char* const pieces[] = {
      "いつもお世話になっております。", "社内勉強会のお知らせです。", "【日時】2025年2月10日（月）18:00〜",
      "【場所】本社 5F 会議室／オンライン併用", "セミナーのお申込みは下記より：", "配信停止をご希望の方はこちら。",
      "システムメンテナンスのため一時停止します。", "ＦＡＱ　よくあるご質問", "①～⑤の項目をご確認ください。",
      "────────────────\r\n株式会社サンプル 総務部\r\n", "TEL 03-0000-0000 / mail: info@example.com\r\n"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::string out;
  int link = 0;
  while (out.size() < bytes) {
    if (html) {
      out += "<p>";
      out += pieces[pick(rng)];
      out += " <a href=\"https://example.com/seminar/" + std::to_string(link) + "\">https://example.com/seminar/" +
             std::to_string(link) + "?id=" + std::to_string(link) + "</a></p><br>\r\n";
      ++link;
    } else {
      out += pieces[pick(rng)];
      if (pick(rng) == 0) out += " https://example.com/news/" + std::to_string(link++) + " ";
    }
  }
  return out;
}


struct Figures {
  double median = 0, max = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::size_t body_bytes = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 5000;

  const std::string root = bench::make_data_folder();

  std::mt19937 rng(11);
  std::vector<app::csv::Record> records{app::header_fields()};
  const int listed = rows / 5;  // project and personnel rows beside them
  for (int i = 0; i < rows + listed; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    const bool other = i % 6 != 5;
    const char* type = other ? "その他" : (i % 2 ? "人" : "案件");
    records.push_back({std::to_string(i + 1), time, type, "【お知らせ】社内セミナーのご案内 No." + std::to_string(i),
                       "info@example.com", "sales@example.com", body(rng, body_bytes, i % 5 == 0),
                       "sales@example.com", app::eml_folder + "/" + std::to_string(i) + ".eml", "\u3000"});
  }
  app::csv::write_file(app::メール分類ファイル, records);
  const auto file_bytes = std::filesystem::file_size(app::メール分類ファイル);
  records.clear();
  records.shrink_to_fit();

  double open_s = 0, changed_s = 0, filter_s = 0, filter_all_s = 0, read_s = 0, fill_s = 0;
  Figures select{};
  std::size_t listed_items = 0;
  {
    tk::Interp interp;
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    tk::after(20, bench::confirm_notices);
    MailApp app_window(".");
    app_window.start();
    tk::call({"update"});

    // The whole-file read alone, for comparison (the file is in the page cache by now).
    {
      const auto t = Clock::now();
      const reclassify::CsvTable table = reclassify::read_csv_all_rows(app::メール分類ファイル);
      read_s = since(t);
    }

    // Opening: the check box's command through the window on screen.
    const auto t0 = Clock::now();
    app_window.show_other_var.set(true);
    app_window.toggle_other_display();
    tk::call({"update"});
    open_s = since(t0);
    {
      const auto t = Clock::now();
      app_window._populate_other_tree(app_window.other_state()._other_rows_all);
      tk::call({"update"});
      fill_s = since(t);
    }

    const std::string tree = app_window.other_state().other_tree;
    const std::vector<std::string> items = tk::tree_children(tree);
    listed_items = items.size();

    // One selection change at a time, as the arrow keys make them.
    std::vector<double> times;
    const std::size_t steps = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 60;
    for (std::size_t i = 0; i < steps && i < items.size(); ++i) {
      const auto t = Clock::now();
      tk::call({tree, "selection", "set", std::vector<std::string>{items[i * 7 % items.size()]}});
      tk::call({"update"});
      times.push_back(since(t));
    }
    select = figures(times);

    // The file rewritten behind the window: the next selection reads it again.
    std::filesystem::last_write_time(app::メール分類ファイル, std::filesystem::file_time_type::clock::now());
    const auto t2 = Clock::now();
    tk::call({tree, "selection", "set", std::vector<std::string>{items[1]}});
    tk::call({"update"});
    changed_s = since(t2);

    const std::string entry = app_window.other_state().other_win->path() + ".paned.upper.bar.entry";
    tk::call({entry, "insert", 0, "No.1234"});
    tk::call({"focus", "-force", entry});
    const auto t3 = Clock::now();
    tk::call({"event", "generate", entry, "<KeyRelease>", "-keysym", "4", "-when", "now"});
    tk::call({"update"});
    filter_s = since(t3);
    tk::call({entry, "delete", 0, "end"});
    tk::call({entry, "insert", 0, "2025"});  // every row matches
    const auto t4 = Clock::now();
    tk::call({"event", "generate", entry, "<KeyRelease>", "-keysym", "5", "-when", "now"});
    tk::call({"update"});
    filter_all_s = since(t4);
  }
  tk::finalize();
  std::filesystem::remove_all(root);

  std::printf("other rows: %d (+%d project/personnel), body bytes: %zu, file: %.1f MiB\n", rows, listed, body_bytes,
              static_cast<double>(file_bytes) / 1048576.0);
  std::printf("open the window: %.3f s (%zu rows listed; target 0.3 s)\n", open_s, listed_items);
  std::printf("  of which: whole-file read %.3f s, list fill %.3f s\n", read_s, fill_s);
  std::printf("selection change: median %.4f s, max %.4f s (target 0.01 s)\n", select.median, select.max);
  std::printf("selection change after the file changed: %.3f s\n", changed_s);
  std::printf("filter keystroke: %.4f s (few rows kept), %.3f s (every row kept)\n", filter_s, filter_all_s);
  std::printf("peak memory: %ld MiB\n", bench::peak_mib());
  bench::figure("other.open_window", open_s, "s", 0.3);
  bench::figure("other.selection_change", select.median, "s", 0.01);
  bench::figure("other.filter_keystroke", filter_s, "s");
  return 0;
}
