#pragma once
// Fixed vocabularies of the IT staffing trade. Built once, never changed.
#include <string>
#include <vector>

namespace app {

// Read by matching.
extern const std::vector<std::string> 言語キーワード;
extern const std::vector<std::string> 工程キーワード;
extern const std::vector<std::string> 業種キーワード;
extern const std::vector<std::string> データベースキーワード;
extern const std::vector<std::string> 環境キーワード;

// Read only by the legacy classifier.
extern const std::vector<std::string> 案件キーワード;
extern const std::vector<std::string> 人キーワード;
extern const std::vector<std::string> 人情報キーワード;

// Kept for completeness; nothing reads them.
extern const std::vector<std::string> 期間キーワード;
extern const std::vector<std::string> 最寄りキーワード;
extern const std::vector<std::string> 案件側キーワード;
extern const std::vector<std::string> 人側キーワード;
extern const std::vector<std::string> 年齢キーワード;
extern const std::vector<std::string> keywords;

// 言語, 工程, 案件, 人 and 最寄り joined in that order, duplicates kept.
extern const std::vector<std::string> キーワード一覧;

}  // namespace app
