#pragma once
// The search of the two lists, without a window: the normal form of a text, the
// search terms, and per row its normalised subject and body, made once per load.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/classification.h"
#include "text/text.h"

namespace search {

// NFKC, then lower case.
std::string normalize(std::string_view text);

// Which runs of three bytes a normalised text holds, as a bit set of a size that grows with
// the text (one hashed bit per run). A term one of whose runs is missing is not in the text,
// so most rows are passed over without making their normalised body again.
class GramSet {
 public:
  GramSet() = default;
  explicit GramSet(std::string_view text);
  // False only when the text cannot hold a text whose runs hash to `hashes`.
  bool may_hold(const std::vector<std::uint64_t>& hashes) const;
  static std::vector<std::uint64_t> hashes_of(std::string_view term);

 private:
  std::vector<std::uint64_t> bits_;
  unsigned shift_ = 64;  // a hash's top (64 - shift_) bits pick its bit
};

struct Terms {
  std::string subject;              // normalised; empty when not applied
  std::vector<std::string> bodies;  // normalised, the empty ones left out
  std::vector<std::vector<std::uint64_t>> body_grams;  // GramSet::hashes_of each body term
  std::optional<long long> price;
};
// From the six fields as typed: terms stripped of surrounding white space, the price
// read by parse_price_input.
Terms make_terms(std::string_view subject, const std::vector<std::string>& bodies,
                 std::string_view price);

// What the search needs of one row, made from it once.
struct RowKeys {
  // The row these were made from, to notice a row that changed or moved meanwhile: its
  // body's size and a hash of its time and subject (copies of both cost a row some 190
  // bytes).
  std::uint64_t mail_hash = 0;
  std::size_t body_size = 0;
  bool made = false;
  std::string norm_subject;
  text::FoldDiff body_fold;  // the normalised body, as its differences from the body
  GramSet body_grams;        // of the normalised body
  std::optional<std::vector<int>> prices;  // extract_price(body), made on first need
  bool made_from(const app::ClassificationRow& row) const {
    return made && row.body.size() == body_size && mail_hash == hash_of(row);
  }
  static std::uint64_t hash_of(const app::ClassificationRow& row);
};
// valid_utf8: the row's texts are known to be valid UTF-8 (rows read by app::read_table).
RowKeys make_keys(const app::ClassificationRow& row, bool valid_utf8 = false);

// The keys of one row list, in its order.
class RowIndex {
 public:
  // Normalises every row (on several threads when the rows are many).
  // valid_utf8 as for make_keys.
  void rebuild(const std::vector<app::ClassificationRow>& rows, bool valid_utf8 = false);
  void clear();
  // The keys of rows[i]; made afresh when the entry does not belong to that row.
  RowKeys& at(std::size_t i, const app::ClassificationRow& row);
  // The list moved rows[i] to its front.
  void move_to_front(std::size_t i);
  std::size_t size() const { return keys_.size(); }
  // Makes room for n rows, so that at() on distinct rows may run on several threads.
  void reserve_for(std::size_t n);
  // Hands the keys over, leaving none.
  std::vector<RowKeys> take() { return std::exchange(keys_, {}); }

 private:
  std::vector<RowKeys> keys_;
};

// The row test: price, then subject, then every body term. A project row needs a price at
// or above the condition, a personnel row one at or below it.
bool row_matches(const Terms& terms, RowKeys& keys, const app::ClassificationRow& row, bool project);

// Positions of the hits in rows, in list order.
std::vector<std::size_t> find(const Terms& terms, const std::vector<app::ClassificationRow>& rows,
                              RowIndex& index, bool project);

// One list to search: its rows, their keys, and whether it is the project list.
struct Searched {
  const std::vector<app::ClassificationRow>* rows;
  RowIndex* index;
  bool project;
};
// find over several lists at once (one set of threads for all): each list's hits.
std::vector<std::vector<std::size_t>> find_each(const Terms& terms, const std::vector<Searched>& lists);

}  // namespace search
