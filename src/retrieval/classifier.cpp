#include "retrieval/classifier.h"

#include "app/keywords.h"
#include "text/text.h"

namespace retrieval {

const std::vector<std::string> ANCHOR_KW = {
    "案件", "案件【", "案件】", "案件の", "エンジニア募集", "エンジニア探してます", "エンド直",
};

const std::vector<std::string> exclusion_keywords = {
    "おすすめ人材", "人材",       "要員情報",     "案件希望",       "案件ください",     "案件優先",     "要員紹介",
    "要員配信",     "人材】",     "要員【",       "注力要員",       "要員の",           "営業要員",     "弊社正社員",
    "1社先社員",    "1社下社員",  "一社先社員",   "一社下社員",     "弊社フリーランス", "人財情報",     "弊社直個人",
    "プロパー",     "直要員",     "技術者のご紹介", "直個人",       "売り案件のお知らせ", "見合う案件を", "弊社直フリーランス",
};

const std::vector<std::string> ATTACH_PERSON_KW = {
    "要員", "人材", "人財", "正社員", "要員情報", "1社先", "1社下", "一社先", "一社下", "エンジニアのご紹介",
};

// Hosts where engineers' profiles are shared as links instead of attachments.
const std::vector<std::string> SHARE_LINK_KW = {
    "spreadsheets",      "docs.google.com", "drive.google.com", "1drv.ms",
    "onedrive.live.com", "sharepoint.com",  "dropbox.com",      "app.box.com",
    "wetransfer.com",    "gigafile.nu",     "firestorage.jp",   "datadeliver.net",
};

const std::vector<std::string> PERSON_KW = {
    "要員", "人材", "人財", "スキルシート", "経歴書", "レジュメ", "正社員",
    "契約社員", "フリーランス", "直要員", "直個人", "技術者", "ご提案",
};

const std::vector<std::string> PROFILE_DOC_KW = {"スキルシート", "経歴書", "レジュメ"};

const std::vector<std::string> ANKEN_KW = {
    "求人", "募集",   "募集中", "ご紹介",   "ご案内",   "現場",   "参画",   "要件定義",
    "基本設計", "詳細設計", "テスト", "単価", "月単価", "開始時期", "勤務地", "常駐",
    "リモート", "エンド直", "直案件", "元請け", "入場", "面談",
};

const std::vector<std::string> ANKEN_BODY_KW = {
    "要件定義", "基本設計", "詳細設計", "テスト", "単価", "開始時期", "勤務地", "常駐", "リモート",
};

namespace {

bool hit(std::string_view s, const std::vector<std::string>& kws) {
  for (const std::string& k : kws)
    if (s.find(k) != std::string_view::npos) return true;
  return false;
}

bool contains(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

}  // namespace

std::string classify_onepass(std::string_view subject, std::string_view body, bool has_attachment,
                             std::string_view to_addr, const FeedbackMap& feedback_map) {
  std::string bodymix;
  bodymix.reserve(body.size() + 1 + to_addr.size());
  bodymix.append(body).append(" ").append(to_addr);

  if (!feedback_map.empty()) {
    if (auto it = feedback_map.find(text::trim(subject)); it != feedback_map.end()) return it->second;
  }
  if (hit(subject, ANCHOR_KW)) return hit(subject, exclusion_keywords) ? "" : "案件";
  if (has_attachment && hit(subject, ATTACH_PERSON_KW)) return "人";
  if (!has_attachment && hit(body, SHARE_LINK_KW)) return "人";
  if (hit(subject, PERSON_KW) || hit(bodymix, PROFILE_DOC_KW)) return "人";
  if (hit(subject, ANKEN_KW) || hit(bodymix, ANKEN_BODY_KW)) return "案件";
  return "その他";
}

namespace {

std::string normalize_text(std::string_view s) {
  if (s.empty()) return {};
  std::string out;
  out.reserve(s.size());
  static constexpr std::string_view kIdeographicSpace = "\u3000";
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
      i += kIdeographicSpace.size();
    } else {
      out += s[i++];
    }
  }
  return text::trim(out);
}

// The word, then on the same line "まで" or "迄".
bool deadline_after(std::string_view content, std::string_view word) {
  std::size_t line_start = 0;
  while (line_start <= content.size()) {
    std::size_t line_end = content.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = content.size();
    std::string_view line = content.substr(line_start, line_end - line_start);
    std::size_t at = line.find(word);
    if (at != std::string_view::npos) {
      std::string_view after = line.substr(at + word.size());
      if (contains(after, "まで") || contains(after, "迄")) return true;
    }
    line_start = line_end + 1;
  }
  return false;
}

}  // namespace

std::string classify_email(std::string_view subject_in, std::string_view body_in) {
  const std::string subject = normalize_text(subject_in);
  const std::string body = normalize_text(body_in);
  const std::string content = subject + "\n" + body;

  int anken = 0;
  for (const std::string& k : app::案件キーワード) {
    if (contains(content, k)) anken += 6;
    if (contains(subject, k)) anken += 6;
  }
  int person = 0;
  for (const std::string& k : app::人キーワード) {
    if (contains(content, k)) person += 1;
    if (contains(subject, k)) person += 1;
  }
  for (const std::string& k : app::人情報キーワード)
    if (contains(body, k)) person += 1;
  for (const std::string& k : app::人キーワード) {
    if (deadline_after(content, k)) {
      anken += 1;
      break;
    }
  }

  if (anken <= 2 && person <= 2) return "その他";
  if (anken > person) return "案件";
  if (person > anken) return "人";
  return "その他";
}

}  // namespace retrieval
