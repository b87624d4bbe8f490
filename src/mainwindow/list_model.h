#pragma once
// The two lists of the main window as data, without a window: the rows behind them
// (案件リスト, 人リスト), their search keys, the current view (filtered_rows, the display
// mode, the list-match rows, the reason maps) and, item by item, what each list shows.
// Everything that changes the lists goes through here; the window paints from it, and a
// list item leads to its row here, never by reading the item's values back from the list.
//
// A list item shows one row, held by the view it was painted from: a row of 案件リスト or
// 人リスト, or a copy (a matching's result). Each list keeps the rows its items show for as
// long as it shows them, even after the view has moved on (a selected matching keeps the
// source list's items while the view becomes its result), and those rows follow the lists
// when a row moves to the front or a list is replaced under them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/classification.h"
#include "app/seen_map.h"
#include "mainwindow/row_view.h"
#include "mainwindow/search.h"
#include "platform/concurrency.h"

namespace mainwindow {

using Row = app::ClassificationRow;

// The project list (案件リスト, the left one) and the personnel list (人リスト).
enum class Side : std::uint8_t { anken = 0, person = 1 };

// One mail of a list-matching pair, as the list-match view holds it.
struct ListMatchRow {
  std::string time;
  std::string subject;
  std::string fix;  // as read from the main classification file when the run started
  int score = 0;
  std::string kind;  // "案件" or "人材"
  std::string reason;
  std::string colour;
  std::string eml_path;
};

// One pair of the list matching: the project offer, the personnel proposal, the pair's
// score, reason text and colour (a Tk colour name shared by both mails).
struct ListMatchPair {
  app::ClassificationRow project, person;
  int score = 0;
  std::string reason;
  std::string colour;
};

// Subject to match-reason text of one list.
using ReasonMap = std::unordered_map<std::string, std::string>;

// One item of a list as the model knows it.
struct ListItem {
  std::uint32_t at = 0;     // its row: position in the rows the list shows
  bool keyed = false;       // painted with its mailbox key (an iid2key entry)
  bool shows_file = false;  // its fourth value is the row's message file (the list-match view)
  app::SeenKey key;         // (account address in lower case, uid) when keyed
};

// One row per mail key (subject, time), the first met, then the checked ones first: what
// a list paints of the rows handed to it.
std::vector<const Row*> one_per_mail(const std::vector<const Row*>& rows);
std::vector<const Row*> pointers(const std::vector<Row>& rows);
// The key a painted row is marked read or unread by.
app::SeenKey seen_key(const Row& row);
// The first of rows with this time and subject.
const Row* first_like(const std::vector<Row>& rows, const std::string& time, const std::string& subject);

class ListModel {
 public:
  // List item id to (account address in lower case, uid) of the items painted with one.
  class ItemKeys {
   public:
    // Throws std::out_of_range for an item without a key.
    const app::SeenKey& at(const std::string& item) const;
    const app::SeenKey* find(const std::string& item) const;
    std::size_t count(const std::string& item) const { return find(item) ? 1 : 0; }
    std::size_t size() const { return keyed_; }
    bool empty() const { return keyed_ == 0; }

   private:
    friend class ListModel;
    ItemKeys(const std::unordered_map<std::string, ListItem>& items, std::size_t keyed) : items_(items), keyed_(keyed) {}
    const std::unordered_map<std::string, ListItem>& items_;
    std::size_t keyed_;
  };
  // What a list held before it was emptied, freed when the holder lets it go.
  using Retired = std::shared_ptr<void>;

  ListModel() = default;
  ~ListModel() { keys_ready(); }
  ListModel(const ListModel&) = delete;
  ListModel& operator=(const ListModel&) = delete;

  // ---- The rows behind the lists (UI thread; the row lock is taken where a list changes).
  const std::vector<Row>& 案件リスト() const { return anken_; }
  const std::vector<Row>& 人リスト() const { return person_; }
  // The "その他" rows of the last retrieval.
  const std::vector<Row>& その他リスト() const { return other_; }
  const std::vector<Row>& rows(Side side) const { return side == Side::anken ? anken_ : person_; }
  // The rows and search keys of both lists once taken out of them, to be freed where it
  // suits (free(), or the end of its life).
  struct TakenRows {
    std::vector<Row> anken, person;
    search::RowIndex anken_keys, person_keys;
    bool read_from_file = false;  // by load_rows or replace_rows, not installed
    std::size_t size() const { return anken.size() + person.size(); }
    // Frees them here, many on several threads at once.
    void free();
  };
  // Empties both lists, their search keys and the view; what the lists show must have
  // been forgotten first. The rows and keys are handed over.
  TakenRows take_rows();
  // take_rows, the rows freed here. The number of rows freed.
  std::size_t drop_rows();
  // The rows of a main classification file as read: those of the two lists, each newest
  // first (short rows padded, extra cells left out, other types passed over).
  void load_rows(std::vector<Row> rows);
  // The same for rows read in parts (in file order).
  void load_rows(std::vector<std::vector<Row>> parts);
  // The same, while the view and the lists may still show the old rows (they keep them).
  void replace_rows(std::vector<Row> rows);
  // A finished retrieval's rows: the lists hold them until the reload that follows; what
  // the view and the lists show of the old rows lives on.
  void install_rows(std::vector<Row> project, std::vector<Row> person, std::vector<Row> other);
  // Remakes the search keys of both lists from their rows (read from a file: valid UTF-8).
  void rebuild_search_keys();
  // The same on other threads while the window goes on (the lists painted, the window
  // answering): whatever needs the keys or changes the rows waits for them first. `then`,
  // when given, runs there after them.
  void rebuild_search_keys_in_background(void (*then)() = nullptr);

  // ---- Search: the hits of both lists, in list order.
  std::pair<std::vector<const Row*>, std::vector<const Row*>> find(const search::Terms& terms);

  // ---- The check mark.
  // Positions of the rows of a list with this time and subject, in list order.
  std::vector<std::size_t> rows_like(Side side, const std::string& time, const std::string& subject) const;
  // Sets the mark of those rows (the rows of this mail); each newly checked one moves to
  // the front of its list (the first row equal to it, as a list removal finds it). The
  // view's rows of this mail and of the list's kind take it too.
  void set_fix(Side side, const std::vector<std::size_t>& targets, const std::string& mark, const std::string& time,
               const std::string& subject);
  // The window wrote the mark into an item's values, which are then three.
  void show_fix(Side side, const std::string& item, const std::string& mark);

  // ---- The view.
  const std::optional<std::string>& current_display_mode() const { return mode_; }  // none, "検索結果", "ai_match"
  const std::optional<std::string>& filtered_type() const { return type_; }
  const RowView& filtered_rows() const { return view_; }
  // While the lists show the list-match view these are the view's rows (filtered_rows is
  // then empty); every other view empties them.
  const std::vector<ListMatchRow>& list_match_rows() const { return list_match_rows_; }
  // Filled by matching, read by the tooltip; emptied in place, never replaced.
  ReasonMap& match_info_map(Side side) { return reasons_[index(side)]; }
  ReasonMap& match_info_map_anken() { return reasons_[0]; }
  ReasonMap& match_info_map_person() { return reasons_[1]; }
  void clear_reasons();
  // The source-side candidates of the last selected matching (emptied by a list matching).
  const std::vector<Row>& selected_side_rows() const { return selected_side_rows_; }
  void set_selected_side_rows(std::vector<Row> rows) { selected_side_rows_ = std::move(rows); }

  // The whole lists, nothing searched or matched: no mode, no rows, no type.
  void reset_view();
  // filtered_rows becomes these rows (mode and type stay).
  void set_filtered_rows(RowView rows);
  void set_mode(std::optional<std::string> mode, std::optional<std::string> type);
  // The normal paint: both lists show these rows (see one_per_mail), which become the
  // view; rows not of the lists are held as copies. The list-match rows go.
  void show_painted(std::vector<const Row*> anken, std::vector<const Row*> person, bool foreign);
  // A selected matching's result in one list: its rows (copies) become the view, in mode
  // "ai_match" with this type; the other list keeps showing what it showed.
  void show_selected_result(Side side, std::vector<Row> rows, std::string type);
  // The list-match view of these pairs: the list-match rows of every pair, no view rows,
  // no reasons; both lists are emptied, and the first `shown` pairs are the rows their
  // next items show, pair i at item i.
  void show_list_match(const std::vector<ListMatchPair>& pairs, std::size_t shown);
  // Rows the scoring hands over before its pairs are shown.
  void add_list_match_rows(const std::vector<ListMatchRow>& rows);
  // One list shows these rows (the refill after the import of interview data).
  void show_rows(Side side, const RowView& rows);

  // ---- What the lists show, item by item.
  // The window emptied a list: its items are forgotten. What is returned holds their
  // ids, for the caller to free when convenient.
  Retired forget_items(Side side);
  // The window deleted one item.
  void forget_item(Side side, const std::string& item);
  // The window inserted an item showing row `entry.at` of what the list shows.
  void add_item(Side side, std::string item, ListItem entry);
  void reserve_items(Side side, std::size_t n) { shown_[index(side)].items.reserve(n); }
  // The window moved an item to the end of the other list (as `to_item`), showing the same row.
  void move_item(Side from, const std::string& item, Side to, std::string to_item);

  const ListItem* item(Side side, const std::string& item) const;
  // The row an item shows: its values are this row's time, subject and fix (and, for an
  // item of the list-match view, its message file). Null for an item the model did not see painted.
  const Row* row_of(Side side, const std::string& item) const;
  // The values an item shows, as the list holds them; none for an unknown item.
  std::vector<std::string> values_of(Side side, const std::string& item) const;
  // The first row of the view with the time and subject of the item's row (itself,
  // straight away, when its list was painted from the view with one row per mail).
  const Row* view_row_of(Side side, const std::string& item) const;
  // The first row of the view with this time and subject.
  const Row* view_row_like(const std::string& time, const std::string& subject) const;
  ItemKeys iid2key(Side side) const { return {shown_[index(side)].items, shown_[index(side)].keyed}; }
  ItemKeys iid2key_anken() const { return iid2key(Side::anken); }
  ItemKeys iid2key_person() const { return iid2key(Side::person); }
  // The items of the list-match view that still show their message file, in list order.
  std::vector<std::string> file_items(Side side) const;
  // Message-file text of a list-match item (its fourth value up to the first comma,
  // stripped) to its id; the later item wins.
  const std::unordered_map<std::string, std::string>& _index_anken() const { return file_index_[0]; }
  const std::unordered_map<std::string, std::string>& _index_person() const { return file_index_[1]; }

 private:
  static std::size_t index(Side side) { return static_cast<std::size_t>(side); }
  std::vector<Row>& list(Side side) { return side == Side::anken ? anken_ : person_; }
  // What one list shows.
  struct Shown {
    RowView rows;  // the rows its items show, in the order painted
    std::unordered_map<std::string, ListItem> items;
    std::size_t keyed = 0;
    // Where `rows` start in the view, while the view is the one they were painted with.
    std::size_t view_offset = 0;
    std::uint64_t view_generation = 0;  // 0: not painted from the view
    bool one_per_mail = false;          // no two of `rows` share time and subject
    std::vector<std::string> file_items;  // items with a message file, in the order inserted
  };
  // Every view that may point into the lists.
  std::vector<RowView*> views();
  void replace_view(RowView rows);
  void keep_shown_rows_of(std::vector<Row>& list);

  std::vector<Row> anken_, person_, other_;
  bool read_from_file_ = false;  // the lists' rows came from load_rows or replace_rows
  search::RowIndex anken_index_, person_index_;
  std::optional<std::string> mode_, type_;
  RowView view_;
  std::uint64_t view_generation_ = 1;
  std::vector<ListMatchRow> list_match_rows_;
  ReasonMap reasons_[2];
  std::vector<Row> selected_side_rows_;
  std::unordered_map<std::string, std::string> file_index_[2];
  Shown shown_[2];
  // The keys being made in the background, waited for before the rows they read go.
  platform::BackgroundRuns::Run folding_;
  // Waits for those keys.
  void keys_ready();
};

}  // namespace mainwindow
