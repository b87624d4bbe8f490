// Both matchings at full size: a main classification file of 2,000 project offers and
// 2,000 personnel proposals with bodies of about 3 KB, written the way the trade writes them
// (skills, prices in 万 and k, commercial-flow phrases, senders of many companies), built so
// that most pairs get as far as the keyword steps and few pass. Prints the time of a
// selected matching from the press to the painted result, the time of the list scoring
// (100 × 500 pair tests), and the peak memory. Needs an X display (tests/support/with-xvfb).
//   bench_matching [offers] [proposals]
#include <cstdio>
#include <ctime>
#include <random>

#include "app/csv.h"
#include "app/state.h"
#include "bench_support.h"
#include "figure.h"
#include "mainwindow/MailApp.h"
#include "tk/widgets.h"

namespace {

using bench::Clock;
using bench::since;

std::string ago(int minutes) {
  const std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

template <std::size_t N>
const char* pick(std::mt19937& rng, const char* const (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

const char* const kGreetings[] = {
    "いつもお世話になっております。\r\n株式会社サンプル営業部の田中です。\r\n",
    "お世話になっております。\r\n下記案件のご紹介をさせていただきます。\r\nご検討のほどよろしくお願いいたします。\r\n",
    "ご担当者様\r\n\r\n平素より大変お世話になっております。\r\n弊社にて募集中の案件をお送りいたします。\r\n",
};
const char* const kPersonGreetings[] = {
    "いつもお世話になっております。\r\n弊社の要員をご紹介させていただきます。\r\n",
    "お世話になっております。\r\n下記技術者のご提案です。稼働可能な案件がございましたらご連絡ください。\r\n",
};
// COBOL is rare: the offer the selected matching starts from asks for it alone.
const char* const kLanguages[] = {"Java", "Python", "PHP", "C#",  "Java", "Python", "PHP",       "C#",
                                  "Java", "Ruby",   "PHP", "Go言語", "Java", "Python", "TypeScript", "COBOL"};
const char* const kPhases[] = {"基本設計", "詳細設計", "開発", "テスト", "運用保守", "要件定義", "結合テスト"};
// Offers ask for infrastructure tools, proposals mostly list languages of the JVM: they
// seldom share a database-table keyword, so most pairs fail only at the last bounds.
const char* const kProjectTools[] = {"Docker", "Kubernetes", "Terraform", "Ansible", "PowerShell"};
const char* const kPersonTools[] = {"Kotlin", "Scala", "Haskell", "Lua", "Firebase"};
const char* const kPlatforms[] = {"Linux", "Windows", "Unix"};
const char* const kProjectFlow[] = {"", "", "商流：貴社まで（個人事業主不可）", "1社先まで",
                                    "※ 貴社所属 要員様まで\r\n", "準委任契約となります。"};
const char* const kPersonFlow[] = {"所属：弊社正社員", "所属：1社先 フリーランス", "所属：弊社プロパー", "所属：契約社員"};
const char* const kPlaces[] = {"東京都港区（リモート併用）", "大阪市北区", "神奈川県横浜市 常駐", "フルリモート可"};
const char* const kSignatures[] = {
    "────────────────────\r\n株式会社サンプル 営業部 田中 太郎\r\nTEL 03-0000-0000 / MAIL tanaka@example.jp\r\n"
    "〒105-0000 東京都港区芝公園0-0-0 サンプルビル5F\r\n────────────────────\r\n",
    "＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝\r\nシステム開発部 営業担当 佐藤\r\n電話：06-0000-0000\r\n"
    "本メールの無断転載はご遠慮ください。配信停止をご希望の方はご返信ください。\r\n＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝＝\r\n",
};
const char* const kPadding[] = {
    "【備考】長期参画可能な方を優先いたします。コミュニケーション能力を重視します。\r\n",
    "【面談】1回（弊社同席）、Web面談可。\r\n【開始】即日または来月から\r\n",
    "【精算】140-180h、【支払サイト】30日\r\n【人数】2名\r\n",
    "ご興味がございましたら、スキルシートを添えてご返信いただけますと幸いです。\r\n",
    "【貸与】端末貸与あり、チャットツールで日々の報告をお願いします。\r\n",
};

std::string offer_body(std::mt19937& rng, int n, bool strong) {
  std::string b = pick(rng, kGreetings);
  const std::string language = n == 0 ? "COBOL" : pick(rng, kLanguages);
  b += "\r\n【案件名】" + language + "を用いた基幹システム更改 No." + std::to_string(n) + "\r\n";
  b += "【概要】金融系顧客向けシステムの" + std::string(pick(rng, kPhases)) + "から" + pick(rng, kPhases) + "まで\r\n";
  b += "【必須スキル】" + language + "、" + (n == 0 ? language : std::string(pick(rng, kLanguages))) + "での開発経験3年以上\r\n";
  b += "【尚可】" + std::string(pick(rng, kProjectTools)) + "、" + pick(rng, kPlatforms) + "環境での構築経験\r\n";
  if (strong) b += "【尚可】Oracle の運用経験\r\n";
  const int price = std::uniform_int_distribution<int>(66, 90)(rng);
  switch (n % 3) {
    case 0: b += "【単価】" + std::to_string(price) + "万円（スキル見合い）\r\n"; break;
    case 1: b += "【単価】〜" + std::to_string(price) + "万\r\n"; break;
    default: b += "【金額】" + std::to_string(price * 10) + "k（税別）\r\n";
  }
  b += "【場所】" + std::string(pick(rng, kPlaces)) + "\r\n";
  if (!strong) b += std::string(pick(rng, kProjectFlow)) + "\r\n";
  while (b.size() < 2700) b += pick(rng, kPadding);
  b += pick(rng, kSignatures);
  return b;
}

std::string proposal_body(std::mt19937& rng, int n, bool strong) {
  std::string b = pick(rng, kPersonGreetings);
  b += "\r\n【氏名】T.K（" + std::to_string(25 + n % 30) + "歳・男性）\r\n【最寄】JR山手線 品川駅\r\n";
  b += "【スキル】" + std::string(pick(rng, kLanguages)) + "（5年）、" + pick(rng, kLanguages) + "（2年）、" +
       pick(rng, kPersonTools) + "\r\n";
  b += "【経験工程】" + std::string(pick(rng, kPhases)) + "、" + pick(rng, kPhases) + "\r\n";
  b += "【環境】" + std::string(pick(rng, kPlatforms)) + "\r\n";
  if (strong) b += "【DB】Oracle\r\n";
  b += "【希望単価】" + std::to_string(std::uniform_int_distribution<int>(50, 64)(rng)) + "万円\r\n";
  b += std::string(pick(rng, kPersonFlow)) + "\r\n【稼働】即日可能\r\n";
  while (b.size() < 2700) b += pick(rng, kPadding);
  b += pick(rng, kSignatures);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int offers = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int proposals = argc > 2 ? std::atoi(argv[2]) : 2000;

  const std::string root = bench::make_data_folder();

  std::mt19937 rng(11);
  const char* const domains[] = {"partner-a.co.jp", "ses-b.jp", "staff-c.com", "tech-d.co.jp", "it-e.jp", "works-f.com"};
  std::vector<app::csv::Record> records{app::header_fields()};
  std::size_t body_bytes = 0;
  for (int i = 0; i < offers + proposals; ++i) {
    const bool offer = i < offers;
    const int n = offer ? i : i - offers;
    const bool strong = n % 13 == 0;  // the few that share every table
    std::string body = offer ? offer_body(rng, n, strong) : proposal_body(rng, n, strong);
    body_bytes += body.size();
    const std::string from = std::string(offer ? "eigyo" : "jinzai") + std::to_string(n % 40) + "@" + domains[n % 6];
    records.push_back({std::to_string(i + 1), ago(i % 4000 + 1), offer ? "案件" : "人",
                       std::string(offer ? "【案件】" : "【要員】") + "No." + std::to_string(n) + " 基幹システム",
                       from, "sales@own.example.jp", body, "sales@own.example.jp",
                       app::eml_folder + "/" + std::to_string(i + 1) + ".eml", i % 50 == 0 ? "✔" : "\u3000"});
  }
  app::csv::write_file(app::メール分類ファイル, records);
  const auto file_bytes = std::filesystem::file_size(app::メール分類ファイル);
  records.clear();
  records.shrink_to_fit();

  double selected_s = 0, scoring_cold_s = 0, scoring_s = 0;
  std::size_t hits = 0, pairs = 0;
  {
    tk::Interp interp;
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    tk::after(20, bench::confirm_notices);
    MailApp app_window(".");
    app_window.start();
    tk::call({"update"});

    // The offer with the most hits: one of the few that share every table.
    std::string source;
    for (const auto& item : tk::tree_children(app_window.anken_tree))
      if (tk::tree_values(app_window.anken_tree, item).at(1) == "【案件】No.0 基幹システム") source = item;
    tk::call({app_window.anken_tree, "selection", "set", std::vector<std::string>{source}});
    tk::process_pending();
    const auto t0 = Clock::now();
    tk::call({app_window.ai_btn, "invoke"});
    tk::dispatch_until([&] { return app_window.lists.current_display_mode() == std::optional<std::string>("ai_match"); }, 60000);
    tk::call({"update", "idletasks"});
    selected_s = since(t0);
    hits = app_window.lists.filtered_rows().size();

    for (int round = 0; round < 2; ++round) {
      const auto t1 = Clock::now();
      pairs = app_window.list_match_main().size();
      (round == 0 ? scoring_cold_s : scoring_s) = since(t1);
    }
    tk::process_pending();
  }
  tk::finalize();
  std::filesystem::remove_all(root);

  std::printf("offers: %d, proposals: %d, mean body: %zu bytes, file: %.1f MiB\n", offers, proposals,
              body_bytes / static_cast<std::size_t>(offers + proposals), static_cast<double>(file_bytes) / 1048576.0);
  std::printf("selected matching, press to painted result: %.3f s (%zu hits of %d candidates; target 0.15 s)\n",
              selected_s, hits, proposals);
  std::printf("list scoring (file read, 100 x 500 pair tests): %.3f s, first run %.3f s (%zu pairs; target 0.1 s)\n",
              scoring_s, scoring_cold_s, pairs);
  std::printf("peak memory: %ld MiB\n", bench::peak_mib());
  bench::figure("matching.selected", selected_s, "s", 0.15);
  bench::figure("matching.list_scoring", scoring_s, "s", 0.1);
  return 0;
}
