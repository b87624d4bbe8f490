#include "app/keywords.h"

// Entries stand in their fixed order, repeated words included.
namespace app {

const std::vector<std::string> 言語キーワード = {
    "C#", "C++", "Java", "Python", "Ruby", "PHP", "Go言語", "PMO補佐", "Objective-C", "big-ip", "DBA",
    "TypeScript", "VisualBasic", "VBA", "Assembly", "RPA", "cisco", "アセンブラ", "cobol", "PL/I",
    "英語サポート", "ネットワーク構築", "VB.NET", "C#.NET", "ASP.NET", "デザイナー", "アプリデザイン", "WEBデザイン", "ディレクション",
    "PMO", "UiPath", "Power Automate", "オペレータ", "運用SE", "業務SE", "事務支援", "offeoce", "PM", "インフラ",
    "社員支援", "ヘルプデスク", "サポート業務", "BPO業務", "ツール作成", "EUC", "マイグレーション", "UNISYS", "サーバー構築", "PL/SQL",
    "Excel-VBA", "ACCESS-VBA", "ACCESS", "ツール開発", "社員代替", "ツールの改修", "ツール改修", "テクニカルサポート", "運用保守",
    "Vue.js", "React.js", "Node.js", "Angular.js", "IaaS", "RISS", "CakePHP", "Perl",
};

const std::vector<std::string> 工程キーワード = {
    "要件定義", "基本設計", "詳細設計", "設計", "開発", "テスト", "実装", "運用", "導入", "システム開発", "夜勤", "運用保守", "監視", "保守",
    "レビュー", "インフラ構築", "サーバー構築", "ユーザーテスト", "データベース設計", "API設計", "セキュリティ設計", "障害対応", "DR設計", "自動化",
    "ネットワーク構築", "クラウド構築", "サポート", "技術支援", "品質管理", "プロジェクト管理", "進捗管理", "リスク管理", "スケジュール管理",
    "トラブルシューティング", "運用設計", "データ移行", "アップグレード", "パッチ適用", "システム移行", "ソフトウェアインストール", "ユーザーインターフェース設計",
    "オフショア開発", "テストケース作成", "結合テスト", "システムテスト", "プロジェクト計画", "進捗報告", "予算管理", "品質保証", "社員代替",
    "スケジュール調整", "リスク評価", "ヘルプデスク", "事務", "バックオフィス自動化",
};

const std::vector<std::string> 業種キーワード = {
    "損保", "生保", "銀行", "アプリ開発", "ホスト", "ロースキル", "汎用機", "クレジット", "金融",
};

const std::vector<std::string> データベースキーワード = {
    "Ansible", "Chef", "Docker", "Kubernetes", "Terraform", "PowerShell", "Scala", "JavaScript",
    "VMware", "OpenStack", "Azure", "AWS", "GCP", "IBM Cloud", "Heroku", "Firebase", "ReasonML",
    "Rebol", "Netlify", "Git", "Oracle Cloud", "D365", "Oracle", "SAP", "SAP ERP", "ReScript",
    "SQL", "Haskell", "Ticketing System", "Automation Anywhere", "Nim", "Kotlin", "TypeScript",
    "Lua", "Perl", "RFP",
};

const std::vector<std::string> 環境キーワード = {
    "Windows", "Linux", "Unix", "Cloud", "IoT", "Virtualization", "VMware", "AWS", "Azure",
    "Alibaba Cloud", "GCP", "Oracle Cloud", "MySQL", "SQL Server", "Oracle", "VPN", "Swift", "IBM",
    "日立", "富士通", "NEC", "ACOS",
};

const std::vector<std::string> 案件キーワード = {
    "案件情報", "案件内容", "募集案件", "プロジェクト概要", "案件概要", "必須スキル", "商流", "商\u3000流", "案件名", "【案件】", "注力案件",
    "募集背景", "案件】", "案件【", "独占案件", "基本情報", "【案件配信】", "要員募集", "プロジェクト名", "増員枠", "交代枠", "案\u3000件：",
    "募集背景", "技術者募集", "案件配信", "新着案件", "作業場所", "作業期間", "面接回数", "面談回数", "尚可", "再委託", "下記案件", "作業内容",
    "開発環境", "開発言語", "人数", "支払条件", "支払いサイト", "スキル要件", "スキル条件", "場所", "単金", "単価", "時期", "面接", "面談",
    "募集", "人数", "工程", "期間", "清算", "勤務", "勤務時間", "下記案件", "契約形態", "尚可", "勤務地", "募集人数", "個人事業主不可",
};

const std::vector<std::string> 人キーワード = {
    "弊社社員", "弊社プロパー", "弊社正社員", "契約社員", "当社正社員", "要員情報", "個人事業主", "好意企業正社員", "一社先", "1社先",
    "弊社フリーランス", "直個人", "一社下", "1社下", "グループ正社員", "技術者のご紹介", "弊社直フリーランス", "氏名", "年齢", "性別", "最寄",
    "所属", "スキルシート", "経歴書", "スプレットシート", "経歴書", "レジュメ", "spreadsheet",
};

const std::vector<std::string> 人情報キーワード = {
    "氏名", "年齢", "性別", "最寄", "最寄り", "稼働", "所属",
};

const std::vector<std::string> 期間キーワード = {
    "即日", "即日～", "即～", "即日開始", "即日から", "随時", "応相談", "7月～", "8月～", "9月～", "10月～", "11月～", "12月～",
    "7月から", "8月から", "9月から", "10月から", "11月から", "12月から", "2025年7月～", "2025年8月～", "2025年9月～",
    "2025年10月～", "2025年7月から", "2025年8月から", "2025年9月から", "2025年10月から", "7月", "8月", "9月", "10月",
    "11月", "12月", "2025年7月", "2025年8月", "2025年9月", "2025年10月",
};

const std::vector<std::string> 最寄りキーワード = {
    "新宿", "渋谷", "池袋", "東京", "横浜", "品川", "新橋", "秋葉原", "大阪", "名古屋",
};

const std::vector<std::string> 案件側キーワード = {
    "御社の社員まで", "貴社の所属まで", "1社先まで", "1社下まで", "一社先まで", "一社下まで", "御社社員まで", "御社プロパーまで", "御社所属まで",
    "派遣契約", "派遣", "御社の方まで", "貴社まで", "貴社所属まで", "貴社まで希望", "御社1社先まで", "御社1社下まで", "貴社所属個人事業主まで",
    "御社社員限定", "貴社社員まで",
};

const std::vector<std::string> 人側キーワード = {
    "弊社契約社員", "弊社正社員", "弊社プロパー", "弊社社員", "契約社員", "正社員", "弊社所属", "弊社所属の正社員", "弊社所属の契約社員",
};

const std::vector<std::string> 年齢キーワード = {
    "20代", "30代", "40代", "50代", "60代", "60代前半", "60代中盤", "60代後半", "20歳", "30歳", "40歳", "50歳", "60歳",
    "若手", "若手歓迎", "若手希望", "若手の方", "シニア", "シニア歓迎", "シニア希望", "シニアの方", "ベテラン", "ベテラン歓迎", "ベテラン希望",
    "ベテランの方", "年齢不問", "年齢制限", "年齢制限なし",
};

const std::vector<std::string> keywords = {
    "AWS", "Azure", "GCP", "Java", "Python", "C#", "C++", "C言語", "JavaScript", "TypeScript", "PHP",
    "Ruby", "Go", "Kotlin", "Swift", "Scala", "Rust", "Perl", "COBOL", "VB.NET", "VBA", "SQL",
    "PL/SQL", "Oracle", "MySQL", "PostgreSQL", "SQL Server", "MongoDB", "Redis", "Linux",
    "Windows Server", "Unix", "Docker", "Kubernetes", "Terraform", "Ansible", "Jenkins", "Git",
    "Spring", "Spring Boot", "Django", "Flask", "Laravel", "Ruby on Rails", "React", "Vue.js",
    "Angular", "Node.js", ".NET", "Salesforce", "SAP", "ServiceNow", "UiPath", "ネットワーク", "サーバー",
    "インフラ", "セキュリティ", "クラウド", "要件定義", "基本設計", "詳細設計", "テスト", "運用保守", "PMO", "ヘルプデスク", "組込み", "制御系",
    "Android", "iOS", "Unity", "Verilog", "FPGA", "VHDL",
};

namespace {
std::vector<std::string> joined(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}
}  // namespace

// Defined after its sources in this file, so they are built first.
const std::vector<std::string> キーワード一覧 =
    joined({&言語キーワード, &工程キーワード, &案件キーワード, &人キーワード, &最寄りキーワード});

}  // namespace app
