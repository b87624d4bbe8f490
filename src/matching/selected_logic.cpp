#include "matching/selected_logic.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "matching/parallel.h"
#include "text/text.h"

namespace matching {

std::vector<app::ClassificationRow> data_rows(std::vector<app::ClassificationRow>&& rows) {
  std::vector<app::ClassificationRow> out;
  out.reserve(rows.size());
  for (app::ClassificationRow& r : rows) {
    if (r.blank()) continue;
    r.extra.clear();
    r.cells_read = app::COLUMN_COUNT;
    out.push_back(std::move(r));
  }
  return out;
}

std::string candidate_cutoff(std::chrono::system_clock::time_point now) {
  // Five calendar days back on the local wall clock, the time of day kept.
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  using namespace std::chrono;
  const year_month_day day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                           std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  const year_month_day back{sys_days(day) - days{5}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d", static_cast<int>(back.year()),
                static_cast<unsigned>(back.month()), static_cast<unsigned>(back.day()), local.tm_hour, local.tm_min);
  return buf;
}

bool recent_or_checked(const app::ClassificationRow& row, const std::string& cutoff) {
  if (row.checked_trimmed()) return true;
  return !row.time.empty() && row.time >= cutoff;
}

std::vector<SelectedMatchHit> collect_hits(const std::vector<app::ClassificationRow>& targets,
                                           const SelectedMatcher& matcher, bool is_anken_selected,
                                           const std::function<bool()>& stopped, bool& was_stopped) {
  was_stopped = false;
  // Every candidate's facts first, on all cores; the tests are then cheap.
  std::vector<CandidateFacts> facts(targets.size());
  std::atomic<bool> stop{false};
  parallel_for(targets.size(), [&](std::size_t i) {
    if (stop.load(std::memory_order_relaxed)) return;
    if (i % 64 == 0 && stopped()) stop = true;
    facts[i] = matcher.facts(targets[i]);
  });
  std::vector<SelectedMatchHit> hits;
  std::unordered_map<std::string, std::size_t> by_subject;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto& row = targets[i];
    if (stop || stopped()) {
      was_stopped = true;
      return {};
    }
    PairResult r = matcher.match(row, facts[i], is_anken_selected);
    if (!r.hit()) continue;
    const auto it = by_subject.find(row.subject);
    if (it == by_subject.end()) {
      by_subject.emplace(row.subject, hits.size());
      hits.push_back({row, r.score, std::move(r.colour), row.time, std::move(r.reason)});
    } else if (row.time > hits[it->second].time) {
      hits[it->second] = {row, r.score, std::move(r.colour), row.time, std::move(r.reason)};
    }
  }
  return hits;
}

namespace {

int colour_rank(const std::string& c) {
  if (c == "赤") return 0;
  if (c == "青") return 1;
  if (c == "緑") return 2;
  return 3;
}

int check_rank(const std::string& fix) {
  const std::string f = text::trim(fix);
  return f == "2" || f == "✅" || app::is_check_mark(f) || f == "✓" ? 0 : 1;
}

// The digits of a time text as a number, without leading zeros ("" for 0).
std::string time_number(const std::string& time) {
  std::string digits;
  for (char c : time)
    if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits.push_back(c);
  return digits;
}

}  // namespace

void order_hits(std::vector<SelectedMatchHit>& hits) {
  struct Key {
    int colour, check;
    std::string number;
  };
  std::vector<Key> keys;
  keys.reserve(hits.size());
  for (const auto& h : hits) keys.push_back({colour_rank(h.colour), check_rank(h.row.fix), time_number(h.time)});
  std::vector<std::size_t> order(hits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Key &x = keys[a], &y = keys[b];
    if (x.colour != y.colour) return x.colour < y.colour;
    if (x.check != y.check) return x.check < y.check;
    // Larger numbers first: a longer digit run is the larger number.
    if (x.number.size() != y.number.size()) return x.number.size() > y.number.size();
    return x.number > y.number;
  });
  std::vector<SelectedMatchHit> sorted;
  sorted.reserve(hits.size());
  for (std::size_t i : order) sorted.push_back(std::move(hits[i]));
  hits = std::move(sorted);
}

}  // namespace matching
