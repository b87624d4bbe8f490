#include "mainwindow/row_view.h"

#include <algorithm>
#include <functional>

namespace mainwindow {

namespace {

using Row = app::ClassificationRow;

bool within(const Row* r, const std::vector<Row>& list) {
  // std::less gives a total order even on pointers into different objects.
  const std::less<const Row*> before;
  return !list.empty() && !before(r, list.data()) && before(r, list.data() + list.size());
}

}  // namespace

RowView::RowView(std::vector<Row> rows) {
  auto block = std::make_unique<std::vector<Row>>(std::move(rows));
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
  held_.push_back(std::make_unique<std::vector<Row>>(1, row));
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
  auto block = std::make_unique<std::vector<Row>>();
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

void RowView::keep_rows_of(std::vector<Row>& list) {
  if (list.empty()) return;
  const bool shown = std::any_of(rows_.begin(), rows_.end(), [&](const Row* r) { return within(r, list); });
  if (!shown) return;
  // A vector moved keeps its buffer, so the pointers into it stay valid.
  held_.push_back(std::make_unique<std::vector<Row>>(std::move(list)));
  list.clear();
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
