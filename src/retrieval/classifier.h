#pragma once
// The rule classifier that retrieval applies to every new mail, and the older
// keyword-count classifier kept beside it (which nothing calls).
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace retrieval {

// Subject (stripped) to type, from feedback.csv; goes before every rule.
using FeedbackMap = std::unordered_map<std::string, std::string>;

// Word tables of classify_onepass, in the order they are tried.
extern const std::vector<std::string> ANCHOR_KW;
extern const std::vector<std::string> exclusion_keywords;
extern const std::vector<std::string> ATTACH_PERSON_KW;
extern const std::vector<std::string> SHARE_LINK_KW;
extern const std::vector<std::string> PERSON_KW;
extern const std::vector<std::string> PROFILE_DOC_KW;
extern const std::vector<std::string> ANKEN_KW;
extern const std::vector<std::string> ANKEN_BODY_KW;

// "案件", "人", "その他", a value of feedback_map, or "" to drop the mail.
// Plain case-sensitive substring tests; nothing is normalised.
std::string classify_onepass(std::string_view subject, std::string_view body, bool has_attachment,
                             std::string_view to_addr, const FeedbackMap& feedback_map);

// "案件", "人" or "その他" by weighted hits of the legacy keyword tables.
std::string classify_email(std::string_view subject, std::string_view body);

}  // namespace retrieval
