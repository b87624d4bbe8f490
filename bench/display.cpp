// The body windows at scale: both open beside a main window whose lists hold 20,000 rows;
// one selection change is timed (row lookup, cleaning, filling, links, and the redraw that
// follows) for a 5 KB plain body and for a 200 KB HTML body with 200 links. Also the
// preview's link tagging of the same HTML text. Needs an X display (tests/support/with-xvfb).
//   bench_display [rows] [repeats]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/csv.h"
#include "bench_support.h"
#include "figure.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "display/cleaning.h"
#include "mainwindow/MailApp.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

const char* const kProse[] = {
    "お世話になっております。", "下記案件のご紹介です。", "【概要】基幹システムの保守開発（Java／Spring）",
    "【スキル】Java, Spring, Oracle, ＡＷＳ", "【単価】60万〜70万円", "【場所】東京都港区（リモート併用）",
    "【期間】即日〜長期", "詳細\u3000設計から担当いただきます。", "面談は1回、弊社同席となります。",
    "ご検討のほどよろしくお願いいたします。", "①②③ ㈱サンプル ～ 髙橋", "絵文字の混じる行 \U0001F600 もあります。"};

std::string prose(std::mt19937& rng, std::size_t bytes) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kProse) - 1);
  std::string out;
  while (out.size() < bytes) {
    out += kProse[pick(rng)];
    out += "\r\n";
  }
  return out;
}

// About 5 KB of plain text with a signature and two links.
std::string plain_body(std::mt19937& rng) {
  return prose(rng, 4600) + "詳細: https://example.co.jp/jobs/12345?ref=mail%20list\r\n"
                            "────────────────\r\n株式会社サンプル 営業部\r\nhttps://www.example.co.jp/\r\n";
}

// About 200 KB of HTML as mailers write it: a style block, tables, paragraphs, br
// elements, entities and 200 links, some of them broken over a line.
std::string html_body(std::mt19937& rng) {
  std::string out = "<html><head><style>p{margin:0} td{padding:2px}</style></head><body>";
  for (int k = 0; k < 200; ++k) {
    out += "<p>" + prose(rng, 700) + "</p><table><tr><td>単価</td><td>6" + std::to_string(k % 10) +
           "万&nbsp;円</td></tr></table>詳細&amp;応募: <a href=\"https://example.com/j/" + std::to_string(k) +
           "\">https://example.com/jobs/" + std::to_string(k) + (k % 5 ? "?src=mail&amp;x=%d" : "<br>/more") +
           "</a><br>\r\n";
  }
  return out + "</body></html>";
}

struct Figures {
  double median = 0, worst = 0;
};

Figures summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 21;

  const std::string root = bench::make_data_folder();

  std::mt19937 rng(11);
  const std::string plain = plain_body(rng), html = html_body(rng);
  std::vector<app::csv::Record> records{app::header_fields()};
  for (int i = 0; i < rows; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2025-%02d-%02d %02d:%02d", 12 - i % 12, 28 - i % 28, 23 - i % 24, 59 - i % 60);
    const bool last_two = i >= rows - 2;
    std::string body = last_two ? (i == rows - 1 ? html : plain) : prose(rng, 1500);
    records.push_back({std::to_string(i + 1), time, "案件", "【案件】Java開発 No." + std::to_string(i),
                       "partner@example.com", "sales@example.com", std::move(body), "sales@example.com",
                       app::eml_folder + "/" + std::to_string(i) + ".eml", "\u3000"});
  }
  // The two measured mails are the oldest: the row lookup walks the whole list.
  records[rows - 1][1] = "2000-01-01 00:01";
  records[rows][1] = "2000-01-01 00:00";
  app::csv::write_file(app::メール分類ファイル, records);
  records.clear();

  Figures base_fig, plain_fig, html_fig, plain_handler, html_handler, linkify_fig;
  std::size_t html_text_kb = 0, links = 0;
  {
    tk::Interp interp;
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    tk::after(20, bench::confirm_notices);
    MailApp w(".");
    w.start();
    tk::call({"update"});
    const auto items = tk::tree_children(w.anken_tree);
    const std::string plain_item = items.at(items.size() - 2), html_item = items.back();
    // The list's own share: the same selection change with no body window open.
    std::vector<double> base;
    for (int k = 0; k < repeats; ++k) {
      for (const std::string& item : {plain_item, html_item}) {
        const auto t = Clock::now();
        tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item}});
        tk::process_pending();
        tk::call({"update", "idletasks"});
        base.push_back(ms_since(t));
      }
    }
    base_fig = summarise(base);
    tk::call({w.main_window_state().show_body_check, "invoke"});
    tk::call({"update"});

    std::vector<double> pe, he, ph, hh, lk;
    for (int k = 0; k < repeats; ++k) {
      for (const auto& [item, out] : {std::pair{plain_item, &pe}, std::pair{html_item, &he}}) {
        const auto t = Clock::now();
        tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item}});
        tk::process_pending();  // the queued selection event fills the window
        tk::call({"update", "idletasks"});
        out->push_back(ms_since(t));
      }
      for (const auto& [item, out] : {std::pair{plain_item, &ph}, std::pair{html_item, &hh}}) {
        tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item}});
        tk::process_pending();
        const auto t = Clock::now();
        w.update_body_window(w.anken_tree, "anken");
        out->push_back(ms_since(t));
      }
    }
    const std::string text = w.body_windows.at("anken").second;
    html_text_kb = tk::get_text(text).size() / 1024;
    links = tk::call_list({text, "tag", "ranges", "url"}).size() / 2;
    for (int k = 0; k < repeats; ++k) {
      const auto t = Clock::now();
      w._linkify_textwidget(text);
      lk.push_back(ms_since(t));
    }
    plain_fig = summarise(pe);
    html_fig = summarise(he);
    plain_handler = summarise(ph);
    html_handler = summarise(hh);
    linkify_fig = summarise(lk);
  }
  tk::finalize();
  std::filesystem::remove_all(root);

  std::printf("rows: %d, both body windows open, %d repeats (median / worst)\n", rows, repeats);
  std::printf("selection change with no body window open: %.2f / %.2f ms (the list's own share)\n",
              base_fig.median, base_fig.worst);
  std::printf("selection change, 5 KB plain body:  %.2f / %.2f ms end to end, %.2f / %.2f ms filling (target 10 ms)\n",
              plain_fig.median, plain_fig.worst, plain_handler.median, plain_handler.worst);
  std::printf("selection change, 200 KB HTML body: %.2f / %.2f ms end to end, %.2f / %.2f ms filling (target 50 ms)\n",
              html_fig.median, html_fig.worst, html_handler.median, html_handler.worst);
  std::printf("  (HTML body: %zu KB of cleaned text, %zu links)\n", html_text_kb, links);
  std::printf("preview link tagging of that text: %.2f / %.2f ms\n", linkify_fig.median, linkify_fig.worst);
  bench::figure("display.plain_selection", plain_fig.median, "ms", 10);
  bench::figure("display.html_selection", html_fig.median, "ms", 50);
  // The body windows' own work (row lookup, cleaning, filling, links), without the list's
  // selection and the redraw.
  bench::figure("display.plain_body_window_work", plain_handler.median, "ms", 10);
  bench::figure("display.html_body_window_work", html_handler.median, "ms", 50);
  return 0;
}
