#include "reclassify/other_rows.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/concurrency.h"
#include "reclassify/file_access.h"
#include "text/text.h"

namespace reclassify {

constexpr std::size_t kWithSubject = app::column_index(app::Column::subject) + 1;
constexpr std::size_t kWithBody = app::column_index(app::Column::body) + 1;

std::vector<OtherEntry> other_entries(const std::vector<app::ClassificationRow>& rows) {
  std::vector<OtherEntry> out;
  for (const auto& r : rows)
    if (r.cells_read >= kWithSubject && r.type == "その他") out.push_back({r.time, r.subject, r.type});
  std::stable_sort(out.begin(), out.end(), [](const OtherEntry& a, const OtherEntry& b) { return a[OTHER_TIME] > b[OTHER_TIME]; });
  return out;
}

std::vector<OtherEntry> filter_other(const std::vector<OtherEntry>& all, std::string_view term) {
  const std::string kw = text::lower(text::trim(term));
  if (kw.empty()) return all;
  std::vector<OtherEntry> out;
  for (const auto& e : all)
    if (text::lower(e[OTHER_TIME]).find(kw) != std::string::npos || text::lower(e[OTHER_SUBJECT]).find(kw) != std::string::npos)
      out.push_back(e);
  return out;
}

std::vector<OtherEntry> OtherSource::filter(const std::vector<OtherEntry>& all, std::string_view term) const {
  if (all != listed_) return filter_other(all, term);
  const std::string kw = text::lower(text::trim(term));
  if (kw.empty()) return all;
  std::vector<OtherEntry> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (folded_[i].first.find(kw) != std::string::npos || folded_[i].second.find(kw) != std::string::npos)
      out.push_back(all[i]);
  return out;
}

const std::string* find_body(const std::vector<app::ClassificationRow>& rows, const std::string& time,
                             const std::string& subject) {
  for (const auto& r : rows)
    if (r.cells_read >= kWithBody && r.time == time && r.subject == subject) return &r.body;
  return nullptr;
}

std::size_t OtherSource::KeyHash::operator()(const std::pair<std::string, std::string>& k) const noexcept {
  return text::hash_pair(k.first, k.second);
}

// The bodies are taken out of the rows, which the caller no longer needs.
void OtherSource::index(const std::string& path, std::vector<app::ClassificationRow>& rows,
                        const std::optional<Stamp>& before) {
  for (auto& [key, body] : bodies_) body.reset();
  std::size_t missing = bodies_.size();
  for (auto& r : rows) {
    if (missing == 0) break;
    if (r.cells_read < kWithBody) continue;
    const auto it = bodies_.find({r.time, r.subject});
    if (it == bodies_.end() || it->second) continue;
    it->second = std::move(r.body);
    --missing;
  }
  path_ = path;
  // A file that changed while it was read gives no stamp: the next lookup reads again.
  const std::optional<Stamp> after = platform::file_stamp(path);
  stamp_ = before && after && *before == *after ? before : std::nullopt;
}

std::vector<OtherEntry> OtherSource::refresh(const std::string& path) {
  stamp_.reset();
  const std::optional<Stamp> before = platform::file_stamp(path);
  CsvTable table = read_csv_all_rows(path);
  ++reads_;
  std::vector<OtherEntry> entries = other_entries(table.rows);
  bodies_.clear();
  for (const auto& e : entries) bodies_.try_emplace({e[OTHER_TIME], e[OTHER_SUBJECT]});
  index(path, table.rows, before);
  // What is left of a large file's rows is freed off the UI thread, which fills the list next.
  if (table.rows.size() >= 2000) platform::destroy_in_background(std::move(table.rows));
  listed_ = entries;
  folded_.clear();
  folded_.reserve(entries.size());
  for (const auto& e : entries) folded_.emplace_back(text::lower(e[OTHER_TIME]), text::lower(e[OTHER_SUBJECT]));
  return entries;
}

std::optional<std::string> OtherSource::body(const std::string& path, const std::string& time,
                                             const std::string& subject) {
  const std::pair<std::string, std::string> key{time, subject};
  const std::optional<Stamp> now = platform::file_stamp(path);
  if (path == path_ && stamp_ && now && *now == *stamp_) {
    if (const auto it = bodies_.find(key); it != bodies_.end()) return it->second;
  }
  stamp_.reset();
  CsvTable table = read_csv_all_rows(path);
  ++reads_;
  bodies_.try_emplace(key);
  index(path, table.rows, now);
  return bodies_.at(key);
}

void OtherSource::clear() {
  bodies_.clear();
  listed_.clear();
  folded_.clear();
  stamp_.reset();
  path_.clear();
}

}  // namespace reclassify
