#include "mainwindow/list_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "mainwindow/row_lock.h"
#include "platform/concurrency.h"
#include "text/text.h"

namespace mainwindow {

namespace {

// Address keys are ASCII nearly always; full case mapping only when they are not.
std::string lower_address(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return text::lower(s);
  return text::ascii_lower(s);
}

struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    return text::hash_pair(k.first, k.second);
  }
};

// Frees a big view off the UI thread: the rows it holds copies of may be many.
void discard(RowView&& view) {
  if (!view.holds_many()) return;
  platform::destroy_in_background(std::move(view));
}

bool same_mail(const Row& r, const std::string& time, const std::string& subject) {
  return r.time == time && r.subject == subject;
}

// A row's place in the order of its list: its time's first 16 bytes, big-endian, so that
// most comparisons need not reach the row.
struct Placed {
  std::uint64_t hi = 0, lo = 0;
  Row* row = nullptr;
};

Placed placed(Row& r) {
  unsigned char b[16] = {};
  std::memcpy(b, r.time.data(), std::min<std::size_t>(r.time.size(), 16));
  auto word = [&b](std::size_t at) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < 8; ++i) w = w << 8 | b[at + i];
    return w;
  };
  return {word(0), word(8), &r};
}

// Newest first: the time compared as a string compares it (bytes unsigned, a prefix before
// what it begins).
bool newer(const Placed& x, const Placed& y) {
  if (x.hi != y.hi) return x.hi > y.hi;
  if (x.lo != y.lo) return x.lo > y.lo;
  return x.row->time > y.row->time;
}

// The rows of the two lists, as a file holds them (short rows padded, extra cells left
// out, other types passed over), each list newest first. The order is found on positions,
// so that every row is moved once.
void split_by_list(std::vector<std::vector<Row>>& parts, std::vector<Row>& anken, std::vector<Row>& person) {
  std::vector<Placed> a, p;
  std::size_t total = 0;
  for (auto& rows : parts) {
    total += rows.size();
    for (Row& r : rows) {
      if (r.type == "案件") a.push_back(placed(r));
      else if (r.type == "人") p.push_back(placed(r));
    }
  }
  auto take = [](std::vector<Placed>& order, std::vector<Row>& out) {
    std::stable_sort(order.begin(), order.end(), newer);
    out.clear();
    out.reserve(order.size());
    for (const Placed& at : order) {
      Row& r = *at.row;
      r.extra.clear();
      r.cells_read = app::COLUMN_COUNT;
      out.push_back(std::move(r));
    }
  };
  // The two lists take distinct rows: both at once.
  platform::parallel_for(2, total >= 4096 ? 2 : 1, [&](std::size_t k) {
    if (k == 0)
      take(a, anken);
    else
      take(p, person);
  });
}

// Frees the elements of a few vectors, parts of them on a few threads at once, then the
// vectors. A moved-from element gives up its buffers: assigning an empty one would keep them.
template <class... V>
void free_in_parts(V&... all) {
  constexpr std::size_t kParts = 16;
  if ((all.size() + ...) >= 4096) {
    platform::parallel_for(kParts, platform::thread_budget(8), [&](std::size_t k) {
      auto part = [k](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        for (std::size_t i = v.size() * k / kParts, end = v.size() * (k + 1) / kParts; i < end; ++i)
          T gone(std::move(v[i]));
      };
      (part(all), ...);
    });
  }
  ((all = {}), ...);
}

}  // namespace

std::vector<const Row*> one_per_mail(const std::vector<const Row*>& rows) {
  std::unordered_set<std::pair<std::string_view, std::string_view>, KeyHash> seen;
  seen.reserve(rows.size() * 2);
  std::vector<const Row*> checked, others;
  for (const Row* r : rows) {
    if (!seen.emplace(r->subject, r->time).second) continue;
    (r->checked() ? checked : others).push_back(r);
  }
  checked.insert(checked.end(), others.begin(), others.end());
  return checked;
}

std::vector<const Row*> pointers(const std::vector<Row>& rows) {
  std::vector<const Row*> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(&r);
  return out;
}

app::SeenKey seen_key(const Row& row) { return {lower_address(row.attachments), row.uid}; }

const Row* first_like(const std::vector<Row>& rows, const std::string& time, const std::string& subject) {
  for (const auto& r : rows)
    if (same_mail(r, time, subject)) return &r;
  return nullptr;
}

// ---- the rows ------------------------------------------------------------------------

void ListModel::TakenRows::free() {
  std::vector<search::RowKeys> keys_a = anken_keys.take(), keys_b = person_keys.take();
  free_in_parts(anken, person, keys_a, keys_b);
}

ListModel::TakenRows ListModel::take_rows() {
  keys_ready();
  TakenRows taken;
  auto lock = lock_rows();
  discard(std::move(view_));
  replace_view({});
  taken.anken = std::exchange(anken_, {});
  taken.person = std::exchange(person_, {});
  taken.anken_keys = std::exchange(anken_index_, {});
  taken.person_keys = std::exchange(person_index_, {});
  taken.read_from_file = std::exchange(read_from_file_, false);
  return taken;
}

std::size_t ListModel::drop_rows() {
  TakenRows taken = take_rows();
  const std::size_t n = taken.size();
  taken.free();
  return n;
}

void ListModel::load_rows(std::vector<Row> rows) {
  std::vector<std::vector<Row>> parts;
  parts.push_back(std::move(rows));
  load_rows(std::move(parts));
}

void ListModel::load_rows(std::vector<std::vector<Row>> parts) {
  keys_ready();
  std::vector<Row> anken, person;
  split_by_list(parts, anken, person);
  parts = {};
  auto lock = lock_rows();
  anken_ = std::move(anken);
  person_ = std::move(person);
  read_from_file_ = true;
}

void ListModel::keep_shown_rows_of(std::vector<Row>& list) {
  const std::vector<RowView*> all = views();
  RowView::keep_rows_of(list, all);
}

void ListModel::replace_rows(std::vector<Row> rows) {
  keys_ready();
  std::vector<Row> anken, person;
  std::vector<std::vector<Row>> parts;
  parts.push_back(std::move(rows));
  split_by_list(parts, anken, person);
  parts = {};
  auto lock = lock_rows();
  keep_shown_rows_of(anken_);
  keep_shown_rows_of(person_);
  anken_ = std::move(anken);
  person_ = std::move(person);
  read_from_file_ = true;
}

void ListModel::install_rows(std::vector<Row> project, std::vector<Row> person, std::vector<Row> other) {
  keys_ready();
  auto lock = lock_rows();
  keep_shown_rows_of(person_);
  keep_shown_rows_of(anken_);
  person_ = std::move(person);
  anken_ = std::move(project);
  other_ = std::move(other);
  // Keys of the rows that were there are no use: a search before the reload makes new ones.
  anken_index_.clear();
  person_index_.clear();
  read_from_file_ = false;
}

void ListModel::rebuild_search_keys() {
  keys_ready();
  anken_index_.rebuild(anken_, true);
  person_index_.rebuild(person_, true);
}

void ListModel::rebuild_search_keys_in_background(void (*then)()) {
  keys_ready();
  // Few rows take less than a thread's start.
  if (anken_.size() + person_.size() >= 2000) {
    folding_ = platform::background().start(platform::AtExit::join, [this, then](const platform::StopToken&) {
      anken_index_.rebuild(anken_, true);
      person_index_.rebuild(person_, true);
      if (then) then();
    });
  }
  if (folding_) return;
  rebuild_search_keys();  // few rows, or no thread to be had
  if (then) then();
}

void ListModel::keys_ready() {
  while (!folding_.wait_for(std::chrono::hours(1))) {
  }
  folding_ = {};
}

std::pair<std::vector<const Row*>, std::vector<const Row*>> ListModel::find(const search::Terms& terms) {
  std::pair<std::vector<const Row*>, std::vector<const Row*>> out;
  keys_ready();
  auto lock = lock_rows();
  const auto hits = search::find_each(terms, {{&anken_, &anken_index_, true}, {&person_, &person_index_, false}});
  for (std::size_t i : hits[0]) out.first.push_back(&anken_[i]);
  for (std::size_t i : hits[1]) out.second.push_back(&person_[i]);
  return out;
}

// ---- the check mark --------------------------------------------------------------------

std::vector<std::size_t> ListModel::rows_like(Side side, const std::string& time, const std::string& subject) const {
  std::vector<std::size_t> targets;
  auto lock = lock_rows();
  const std::vector<Row>& data_list = rows(side);
  for (std::size_t i = 0; i < data_list.size(); ++i)
    if (same_mail(data_list[i], time, subject)) targets.push_back(i);
  return targets;
}

void ListModel::set_fix(Side side, const std::vector<std::size_t>& targets, const std::string& mark,
                        const std::string& time, const std::string& subject) {
  keys_ready();
  std::vector<Row>& data_list = list(side);
  {
    auto lock = lock_rows();
    search::RowIndex& keys = side == Side::anken ? anken_index_ : person_index_;
    const std::vector<RowView*> all = views();
    std::vector<std::size_t> pos = targets;
    for (std::size_t t = 0; t < pos.size(); ++t) {
      data_list[pos[t]].fix = mark;
      if (!app::is_check_mark(mark)) continue;
      // The first row equal to it goes to the front, as a list removal would find it.
      std::size_t j = 0;
      while (data_list[j] != data_list[pos[t]]) ++j;
      std::rotate(data_list.begin(), data_list.begin() + static_cast<std::ptrdiff_t>(j),
                  data_list.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      keys.move_to_front(j);
      for (RowView* v : all) v->list_moved_to_front(data_list, j);
      for (auto& p : pos) {
        if (p == j) p = 0;
        else if (p < j) ++p;
      }
    }
  }
  const std::string& kind = !data_list.empty() ? data_list.front().type : std::string();
  for (auto& r : view_)
    if (same_mail(r, time, subject) && r.type == kind) r.fix = mark;
}

void ListModel::show_fix(Side side, const std::string& item, const std::string& mark) {
  Shown& s = shown_[index(side)];
  const auto it = s.items.find(item);
  if (it == s.items.end() || it->second.at >= s.rows.size()) return;
  s.rows[it->second.at].fix = mark;
  it->second.shows_file = false;
}

// ---- the view --------------------------------------------------------------------------

std::vector<RowView*> ListModel::views() {
  std::vector<RowView*> out{&view_};
  for (Shown& s : shown_)
    if (!s.rows.empty()) out.push_back(&s.rows);
  return out;
}

void ListModel::replace_view(RowView rows) {
  view_ = std::move(rows);
  ++view_generation_;
}

void ListModel::clear_reasons() {
  reasons_[0].clear();
  reasons_[1].clear();
}

void ListModel::reset_view() {
  mode_.reset();
  discard(std::move(view_));
  replace_view({});
  list_match_rows_.clear();
  type_.reset();
}

void ListModel::set_filtered_rows(RowView rows) {
  RowView old = std::exchange(view_, std::move(rows));
  ++view_generation_;
  discard(std::move(old));
}

void ListModel::set_mode(std::optional<std::string> mode, std::optional<std::string> type) {
  mode_ = std::move(mode);
  type_ = std::move(type);
}

void ListModel::show_painted(std::vector<const Row*> anken, std::vector<const Row*> person, bool foreign) {
  const std::size_t n_anken = anken.size(), n_person = person.size();
  std::vector<const Row*> shown_rows(std::move(anken));
  shown_rows.insert(shown_rows.end(), person.begin(), person.end());
  RowView view = RowView::of(shown_rows);
  // The view points into the lists; rows from anywhere else it keeps copies of.
  if (foreign) view.hold_copies();
  for (std::size_t k = 0; k < 2; ++k) {
    Shown& s = shown_[k];
    s.view_offset = k == 0 ? 0 : n_anken;
    s.rows = view.slice(s.view_offset, k == 0 ? n_anken : n_person);
    s.one_per_mail = true;
  }
  set_filtered_rows(std::move(view));
  for (Shown& s : shown_) s.view_generation = view_generation_;
  list_match_rows_.clear();
}

void ListModel::show_selected_result(Side side, std::vector<Row> rows, std::string type) {
  mode_ = "ai_match";
  set_filtered_rows(RowView(std::move(rows)));
  Shown& s = shown_[index(side)];
  s.rows = view_.share();
  s.view_offset = 0;
  s.view_generation = view_generation_;
  s.one_per_mail = true;  // one hit per subject
  list_match_rows_.clear();
  type_ = std::move(type);
}

void ListModel::show_list_match(const std::vector<ListMatchPair>& pairs, std::size_t shown) {
  set_filtered_rows({});
  list_match_rows_ = {};
  clear_reasons();
  file_index_[0] = {};
  file_index_[1] = {};
  for (const auto& p : pairs) {
    list_match_rows_.push_back({p.project.time, p.project.subject, p.project.fix, p.score, "案件", p.reason, p.colour,
                                p.project.eml_path});
    list_match_rows_.push_back({p.person.time, p.person.subject, p.person.fix, p.score, "人材", p.reason, p.colour,
                                p.person.eml_path});
  }
  std::vector<Row> project, person;
  for (std::size_t i = 0; i < pairs.size() && i < shown; ++i) {
    project.push_back(pairs[i].project);
    person.push_back(pairs[i].person);
  }
  for (auto [k, rows] : {std::pair{0, &project}, std::pair{1, &person}}) {
    Shown& s = shown_[k];
    s = {};
    s.rows = RowView(std::move(*rows));
  }
}

void ListModel::add_list_match_rows(const std::vector<ListMatchRow>& rows) {
  list_match_rows_.insert(list_match_rows_.end(), rows.begin(), rows.end());
}

void ListModel::show_rows(Side side, const RowView& rows) {
  Shown& s = shown_[index(side)];
  if (&rows == &view_) {
    s.rows = view_.share();
    s.view_offset = 0;
    s.view_generation = view_generation_;
  } else {
    s.rows = RowView(rows.copy());
    s.view_generation = 0;
  }
  s.one_per_mail = false;
}

// ---- items -------------------------------------------------------------------------------

ListModel::Retired ListModel::forget_items(Side side) {
  Shown& s = shown_[index(side)];
  // The rows go now (a reload frees the old rows before it reads the new ones); only the
  // item ids are left for the caller to free when it suits it.
  discard(std::move(s.rows));
  auto items = std::make_shared<std::unordered_map<std::string, ListItem>>(std::move(s.items));
  s = {};
  return items;
}

void ListModel::forget_item(Side side, const std::string& item) {
  Shown& s = shown_[index(side)];
  const auto it = s.items.find(item);
  if (it == s.items.end()) return;
  if (it->second.keyed) --s.keyed;
  if (it->second.shows_file) std::erase(s.file_items, item);
  s.items.erase(it);
}

void ListModel::add_item(Side side, std::string item, ListItem entry) {
  Shown& s = shown_[index(side)];
  if (entry.shows_file && entry.at < s.rows.size()) {
    const std::string& eml = s.rows[entry.at].eml_path;
    const std::string key = text::trim(eml.substr(0, eml.find(',')));
    if (!key.empty()) file_index_[index(side)][key] = item;
    s.file_items.push_back(item);
  }
  if (entry.keyed) ++s.keyed;
  const auto [it, added] = s.items.try_emplace(std::move(item), std::move(entry));
  if (!added) {
    // Tk never gives an id twice; a second entry replaces the first.
    if (it->second.keyed) --s.keyed;
    it->second = std::move(entry);
  }
}

void ListModel::move_item(Side from, const std::string& item, Side to, std::string to_item) {
  Shown& f = shown_[index(from)];
  const auto it = f.items.find(item);
  if (it == f.items.end() || it->second.at >= f.rows.size()) {
    forget_item(from, item);
    return;
  }
  Shown& t = shown_[index(to)];
  t.rows.push_from(f.rows, it->second.at);
  t.one_per_mail = false;
  ListItem moved;
  moved.at = static_cast<std::uint32_t>(t.rows.size() - 1);
  forget_item(from, item);
  add_item(to, std::move(to_item), std::move(moved));
}

const ListItem* ListModel::item(Side side, const std::string& item) const {
  const Shown& s = shown_[index(side)];
  const auto it = s.items.find(item);
  return it == s.items.end() || it->second.at >= s.rows.size() ? nullptr : &it->second;
}

const Row* ListModel::row_of(Side side, const std::string& id) const {
  const ListItem* it = item(side, id);
  return it ? &shown_[index(side)].rows[it->at] : nullptr;
}

std::vector<std::string> ListModel::values_of(Side side, const std::string& id) const {
  const ListItem* it = item(side, id);
  if (!it) return {};
  const Row& r = shown_[index(side)].rows[it->at];
  std::vector<std::string> out{r.time, r.subject, r.fix};
  if (it->shows_file) out.push_back(r.eml_path);
  return out;
}

const Row* ListModel::view_row_like(const std::string& time, const std::string& subject) const {
  for (const Row& r : view_)
    if (same_mail(r, time, subject)) return &r;
  return nullptr;
}

const Row* ListModel::view_row_of(Side side, const std::string& id) const {
  const ListItem* it = item(side, id);
  if (!it) return nullptr;
  const Shown& s = shown_[index(side)];
  const Row& row = s.rows[it->at];
  if (s.view_generation != view_generation_) return view_row_like(row.time, row.subject);
  const std::size_t at = s.view_offset + it->at;
  if (at >= view_.size() || &view_[at] != &row) return view_row_like(row.time, row.subject);
  // Only a row before it can be the first of its mail: before its list's rows when those
  // are one per mail, else anywhere before it.
  const std::size_t before = s.one_per_mail ? s.view_offset : at;
  for (std::size_t k = 0; k < before; ++k)
    if (same_mail(view_[k], row.time, row.subject)) return &view_[k];
  return &row;
}

const app::SeenKey& ListModel::ItemKeys::at(const std::string& item) const {
  const app::SeenKey* key = find(item);
  if (!key) throw std::out_of_range("no key for list item " + item);
  return *key;
}

const app::SeenKey* ListModel::ItemKeys::find(const std::string& item) const {
  const auto it = items_.find(item);
  return it == items_.end() || !it->second.keyed ? nullptr : &it->second.key;
}

std::vector<std::string> ListModel::file_items(Side side) const {
  const Shown& s = shown_[index(side)];
  std::vector<std::string> out;
  for (const std::string& id : s.file_items) {
    const auto it = s.items.find(id);
    if (it != s.items.end() && it->second.shows_file) out.push_back(id);
  }
  return out;
}

}  // namespace mainwindow
