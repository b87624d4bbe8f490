#pragma once
// The rows a view of the lists shows, in the order painted. A painted view points into the
// row lists, so painting 20,000 rows copies none of their bodies. Rows handed to the view
// by value, and a list replaced while the view still shows rows of it, are held by the view
// itself (shared with the views made from it): every row it names stays valid as long as
// the view does.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "app/classification.h"

namespace mainwindow {

class RowView {
  using Row = app::ClassificationRow;
  using Slots = std::vector<Row*>;

 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = Row*;
    using reference = Row&;
    iterator() = default;
    explicit iterator(Slots::const_iterator at) : at_(at) {}
    Row& operator*() const { return **at_; }
    Row* operator->() const { return *at_; }
    Row& operator[](difference_type n) const { return *at_[n]; }
    iterator& operator++() { ++at_; return *this; }
    iterator operator++(int) { return iterator(at_++); }
    iterator& operator--() { --at_; return *this; }
    iterator operator--(int) { return iterator(at_--); }
    iterator& operator+=(difference_type n) { at_ += n; return *this; }
    iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

   private:
    Slots::const_iterator at_;
  };

  RowView() = default;
  // Rows the view holds itself.
  RowView(std::vector<Row> rows);  // NOLINT: a list of rows is a view of them
  RowView(std::initializer_list<Row> rows) : RowView(std::vector<Row>(rows)) {}
  // Rows of the row lists (which the caller may change only through the calls below).
  static RowView of(const std::vector<const Row*>& rows);
  RowView(RowView&&) noexcept = default;
  RowView& operator=(RowView&&) noexcept = default;
  RowView(const RowView&) = delete;
  RowView& operator=(const RowView&) = delete;

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  Row& operator[](std::size_t i) const { return *rows_[i]; }
  Row& front() const { return *rows_.front(); }
  iterator begin() const { return iterator(rows_.begin()); }
  iterator end() const { return iterator(rows_.end()); }
  void clear();
  // A copy of row, held by the view.
  void push_back(const Row& row);
  // The rows by value.
  std::vector<Row> copy() const;
  // Every row the view points at outside its own storage is copied into it.
  void hold_copies();
  // Whether the view holds many rows itself (worth freeing on another thread).
  bool holds_many() const;
  // The rows from..from+count-1 as a view of their own, holding what this one holds.
  RowView slice(std::size_t from, std::size_t count) const;
  // Another view of the same rows.
  RowView share() const { return slice(0, size()); }
  // Appends row i of `from`, held as `from` holds it.
  void push_from(const RowView& from, std::size_t i);

  // Called before list is replaced or cleared: when the view shows rows of it, the view
  // takes the list over (it is left empty), so those rows live on.
  void keep_rows_of(std::vector<Row>& list);
  // The same for several views at once: the list is taken over once, by all that show it.
  static void keep_rows_of(std::vector<Row>& list, std::span<RowView* const> views);
  // Called after list moved its row at i to the front (rows 0..i-1 one place on).
  void list_moved_to_front(const std::vector<Row>& list, std::size_t i);

 private:
  using Block = std::vector<Row>;
  bool held(const Row* r) const;
  bool shows_any(const Row* first, const Row* end) const;
  Slots rows_;
  std::vector<std::shared_ptr<Block>> held_;
};

}  // namespace mainwindow
