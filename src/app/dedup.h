#pragma once
// Upkeep of a classification file: one row per received mail, or one per subject.
#include <cstddef>
#include <string>
#include <utility>

namespace app {

// (removed, total): rows removed as duplicates, and data rows read (dropped short rows included).
using DedupResult = std::pair<std::size_t, std::size_t>;

// One row per (account, uid): the latest time wins; a checked duplicate lends its type
// and the check mark. Throws on a file that cannot be read or rewritten; the file then
// stays as it was.
DedupResult dedup_back_csv_by_account_uid(const std::string& csv_path);

// One row per stripped subject: the newest by (time digits, uid) stays, checked when any
// row of the group was, typed by the newest "案件"/"人" row. `delete_eml` deletes nothing.
// Throws, before writing, on a time without any digit.
DedupResult dedup_by_subject_time_keep_latest(const std::string& csv_path, bool delete_eml = false);

}  // namespace app
