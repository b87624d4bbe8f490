#pragma once
// Whether each retrieved mail carried \Seen, by (account address in lower case, uid).
// Memory only; a mail without an entry counts as read. UI thread only.
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace app {

using SeenKey = std::pair<std::string, std::string>;  // (account lower-cased, uid as text)
using SeenMap = std::map<SeenKey, bool>;

// Absent until the main window or the first retrieval run creates it.
extern std::unique_ptr<SeenMap> SEEN_MAP;
// SEEN_MAP, created empty when it does not exist yet.
SeenMap& ensure_seen_map();

}  // namespace app
