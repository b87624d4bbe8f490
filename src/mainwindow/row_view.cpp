#include "mainwindow/row_view.h"

#include <algorithm>
#include <functional>

namespace mainwindow {

namespace {

using Row = app::ClassificationRow;

bool within(const Row* r, const Row* first, const Row* end) {
  // std::less gives a total order even on pointers into different objects.
  const std::less<const Row*> before;
  return first != end && !before(r, first) && before(r, end);
}

bool within(const Row* r, const std::vector<Row>& list) { return within(r, list.data(), list.data() + list.size()); }

}  // namespace

RowView::RowView(std::vector<Row> rows) {
  auto block = std::make_shared<Block>(std::move(rows));
  rows_.reserve(block->size());
  for (Row& r : *block) rows_.push_back(&r);
  held_.push_back(std::move(block));
}

RowView RowView::of(const std::vector<const Row*>& rows) {
  RowView v;
  v.rows_.reserve(rows.size());
  // The lists are the program's own mutable rows; the view may mark them (the check column).
  for (const Row* r : rows) v.rows_.push_back(const_cast<Row*>(r));
  return v;
}

void RowView::clear() {
  rows_.clear();
  held_.clear();
}

void RowView::push_back(const Row& row) {
  held_.push_back(std::make_shared<Block>(1, row));
  rows_.push_back(held_.back()->data());
}

std::vector<Row> RowView::copy() const {
  std::vector<Row> out;
  out.reserve(rows_.size());
  for (const Row* r : rows_) out.push_back(*r);
  return out;
}

bool RowView::held(const Row* r) const {
  return std::any_of(held_.begin(), held_.end(), [&](const auto& b) { return within(r, *b); });
}

void RowView::hold_copies() {
  std::vector<std::size_t> outside;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (!held(rows_[i])) outside.push_back(i);
  if (outside.empty()) return;
  auto block = std::make_shared<Block>();
  block->reserve(outside.size());
  for (std::size_t i : outside) block->push_back(*rows_[i]);
  for (std::size_t k = 0; k < outside.size(); ++k) rows_[outside[k]] = &(*block)[k];
  held_.push_back(std::move(block));
}

bool RowView::holds_many() const {
  std::size_t n = 0;
  for (const auto& b : held_) n += b->size();
  return n >= 2000;
}

RowView RowView::slice(std::size_t from, std::size_t count) const {
  RowView v;
  v.rows_.assign(rows_.begin() + static_cast<std::ptrdiff_t>(from),
                 rows_.begin() + static_cast<std::ptrdiff_t>(from + count));
  v.held_ = held_;
  return v;
}

void RowView::push_from(const RowView& from, std::size_t i) {
  rows_.push_back(from.rows_[i]);
  for (const auto& b : from.held_)
    if (within(rows_.back(), *b) && std::find(held_.begin(), held_.end(), b) == held_.end()) held_.push_back(b);
}

bool RowView::shows_any(const Row* first, const Row* end) const {
  return std::any_of(rows_.begin(), rows_.end(), [&](const Row* r) { return within(r, first, end); });
}

void RowView::keep_rows_of(std::vector<Row>& list) {
  RowView* const self = this;
  keep_rows_of(list, std::span<RowView* const>(&self, 1));
}

void RowView::keep_rows_of(std::vector<Row>& list, std::span<RowView* const> views) {
  if (list.empty()) return;
  const Row* const first = list.data();
  const Row* const end = first + list.size();
  std::shared_ptr<Block> block;
  for (RowView* v : views) {
    if (!v->shows_any(first, end)) continue;
    // A vector moved keeps its buffer, so the pointers into it stay valid.
    if (!block) block = std::make_shared<Block>(std::move(list));
    if (std::find(v->held_.begin(), v->held_.end(), block) == v->held_.end()) v->held_.push_back(block);
  }
  if (block) list.clear();
}

void RowView::list_moved_to_front(const std::vector<Row>& list, std::size_t i) {
  if (i == 0 || i >= list.size()) return;
  Row* const first = const_cast<Row*>(list.data());
  const std::less<const Row*> before;
  for (Row*& r : rows_) {
    if (before(r, first) || before(first + i, r)) continue;
    r = r == first + i ? first : r + 1;
  }
}

}  // namespace mainwindow
