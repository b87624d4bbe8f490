// The two lists: loading the main classification file, painting, search, the view reset
// and the match-reason tooltip.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/csv.h"
#include "app/paths.h"
#include "mainwindow/MailApp.h"
#include "mainwindow/row_lock.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "text/text.h"
#include "tk/theme.h"

namespace {

using Row = app::ClassificationRow;
using mainwindow::Side;

std::string entry_text(const std::string& entry) {
  return tk::exists(entry) ? tk::call({entry, "get"}) : std::string();
}

}  // namespace

// ---- loading -----------------------------------------------------------------------

void MailApp::load_from_csv(bool clear_inputs) {
  // The lists are emptied before the file is read, so that nothing shown points at the old
  // rows and they are freed before the new ones are made (a failed read leaves empty lists):
  // a reload then needs no more room than a first load. While this thread deletes the old
  // items, another frees the old rows and reads the file.
  std::vector<std::pair<std::string, tk::Obj>> items;
  for (const Side side : {Side::anken, Side::person}) {
    const std::string& tree = tree_of(side);
    if (!tk::exists(tree)) continue;
    std::vector<tk::Obj> painted = take_painted_items(tree);
    items.emplace_back(tree, painted.empty() ? tk::call_obj({tree, "children", ""}) : tk::Obj(painted));
  }
  std::vector<mainwindow::ListModel::Retired> retired{lists.forget_items(Side::anken), lists.forget_items(Side::person)};
  mainwindow::ListModel::TakenRows old = lists.take_rows();
  const std::size_t freed = old.size();
  const std::string path = app::get_classify_csv_path();
  const bool exists = ::access(path.c_str(), F_OK) == 0;
  // A thread of its own only where there is much to free or read.
  struct stat st {};
  const bool large = freed >= 2000 || (exists && ::stat(path.c_str(), &st) == 0 && st.st_size >= (4 << 20));
  app::ClassificationParts table;
  std::exception_ptr failed;
  {
    // Taken here, not by the reader: this thread may hold it already.
    std::unique_lock<std::recursive_mutex> lock;
    if (exists) lock = app::csv::lock_classification_files();
    const std::function<void()> free_and_read = [&] {
      // Rows the last load read leave their pages in the heaps that the next read's threads
      // take again: those pages stay, instead of being handed back and faulted in again.
      // Other rows (a retrieval's) sit in heaps the read does not use: their pages go back.
      if (old.read_from_file) {
        platform::KeepFreedPages keep;
        old.free();
        retired.clear();
      } else {
        old.free();
        retired.clear();
        if (freed >= 2000) platform::release_free_memory();
      }
      try {
        if (exists) table = app::read_table_in_parts(path);
      } catch (...) {
        failed = std::current_exception();
      }
    };
    std::optional<platform::JobThreads> reader;
    try {
      if (large) {
        reader.emplace(1);
        reader->add(free_and_read);
      }
    } catch (const std::system_error&) {
      reader.reset();
    }
    if (!reader) free_and_read();
    for (const auto& [tree, listed] : items) tk::call({tree, "delete", listed});
  }
  if (failed) std::rethrow_exception(failed);
  if (!exists) {
    platform::console_line("保存ファイルが存在しないためスキップ");
    return;
  }
  if (!table.header) {
    platform::console_line("保存ファイルが空です（初期状態）");
    return;
  }
  lists.load_rows(std::move(table.parts));

  bool searching = false;
  if (lists.current_display_mode() == std::optional<std::string>("検索結果")) {
    for (const auto* e : {&main_window_.entry_subject, &main_window_.entry_body, &main_window_.entry2_body,
                          &main_window_.entry3_body, &main_window_.entry4_body, &main_window_.entry_price})
      if (!text::trim(entry_text(*e)).empty()) searching = true;
  }
  // Rows read from the file are valid UTF-8. Without a search to run, the keys are made
  // once the lists are painted, while the window answers. What the reading and the
  // folding left free (the file's pieces, the threads' buffers) then goes back too, so
  // that the window's memory after a reload is what it holds.
  const bool many = freed + lists.案件リスト().size() + lists.人リスト().size() >= 2000;
  if (searching) {
    lists.rebuild_search_keys();
    search_data();
    if (many) platform::release_free_memory();
  } else {
    reset_search_state(clear_inputs);
    populate_trees(lists.案件リスト(), lists.人リスト());
    lists.rebuild_search_keys_in_background(many ? platform::release_free_memory : nullptr);
  }
}

// ---- painting ----------------------------------------------------------------------

void MailApp::populate_trees(const std::vector<Row>& anken_data, const std::vector<Row>& person_data) {
  // Rows from anywhere but the lists the view keeps copies of.
  const auto listed = [this](const std::vector<Row>& v) {
    return v.empty() || &v == &lists.案件リスト() || &v == &lists.人リスト();
  };
  paint_rows(mainwindow::pointers(anken_data), mainwindow::pointers(person_data),
             !listed(anken_data) || !listed(person_data));
}

// The rows of a list, one per mail, with each row's mailbox key and whether the seen map
// holds it as unread.
struct MailApp::PaintPlan {
  std::vector<const Row*> rows;
  std::vector<app::SeenKey> keys;
  std::vector<char> unread;
};

void MailApp::paint_rows(const std::vector<const Row*>& anken_data, const std::vector<const Row*>& person_data,
                         bool foreign) {
  lists.clear_reasons();
  clear_list(Side::anken);
  clear_list(Side::person);
  for (const auto* tree : {&anken_tree, &person_tree}) tk::call({*tree, "configure", "-displaycolumns", ""});
  PaintPlan plans[2];
  {
    auto rows = mainwindow::lock_rows();
    // The two lists' plans at once: they only read the rows and the seen map, which stay
    // as they are while this thread waits.
    const bool any_seen_entry = !seen_map.empty();
    platform::parallel_for(2, anken_data.size() + person_data.size() >= 4096 ? 2 : 1, [&](std::size_t k) {
      PaintPlan& plan = plans[k];
      plan.rows = mainwindow::one_per_mail(k == 0 ? anken_data : person_data);
      plan.keys.reserve(plan.rows.size());
      plan.unread.assign(plan.rows.size(), 0);
      for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        plan.keys.push_back(mainwindow::seen_key(*plan.rows[i]));
        if (!any_seen_entry) continue;
        const auto it = seen_map.find(plan.keys.back());
        plan.unread[i] = it != seen_map.end() && !it->second;
      }
    });
    paint_tree(Side::anken, plans[0]);
    paint_tree(Side::person, plans[1]);
  }
  const std::vector<std::string> shown{"time", "subject", "fix"};
  for (const auto* tree : {&anken_tree, &person_tree})
    tk::call({*tree, "configure", "-displaycolumns", shown});
  lists.show_painted(std::move(plans[0].rows), std::move(plans[1].rows), foreign);
}

// The items the last paint inserted, when the list holds no others (listing 10,000 items in
// Tk takes milliseconds); else none. Every other change of a list's items inserts at the end
// or deletes, so the first painted item still first and the last one still last mean none
// came; one that went is passed over when the old items are deleted.
std::vector<tk::Obj> MailApp::take_painted_items(const std::string& tree) {
  std::vector<tk::Obj> painted =
      std::exchange(tree == anken_tree ? main_window_.painted_anken : main_window_.painted_person, {});
  if (painted.empty()) return painted;
  const tk::Obj& first = painted.front();
  const tk::Obj& last = painted.back();
  if (tk::call_bool({tree, "exists", first}) && tk::call_bool({tree, "exists", last}) &&
      tk::call({tree, "parent", first}).empty() && tk::call({tree, "parent", last}).empty() &&
      tk::call({tree, "prev", first}).empty() && tk::call({tree, "next", last}).empty())
    return painted;
  return {};
}

// Tk deletes items far more slowly than it detaches them: a long list is detached at once
// and its items deleted a moment later, once the new rows are on the screen, together with
// their keys. Selected and focused items go at once, so that the selection ends (and says
// so) as before. The old items are never shown or listed again; their ids are not reused.
void MailApp::clear_list(Side side) {
  constexpr std::size_t kDeferFrom = 2000;
  const std::string& tree = tree_of(side);
  std::vector<tk::Obj> painted = take_painted_items(tree);
  tk::Obj listed;  // when the paint's items are not known, or few
  if (painted.size() < kDeferFrom) {
    painted.clear();
    listed = tk::call_obj({tree, "children", ""});
    if (tk::list_length(listed) < kDeferFrom) {
      tk::call({tree, "delete", listed});
      lists.forget_items(side);
      return;
    }
  }
  std::vector<std::string> now = tk::call_list({tree, "selection"});
  if (std::string focus = tk::call({tree, "focus"}); !focus.empty()) now.push_back(std::move(focus));
  tk::call({tree, "children", "", tk::Obj()});
  if (!now.empty()) {
    std::sort(now.begin(), now.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    tk::call({tree, "delete", tk::Obj(now)});
  }
  // Even the list of the old items is made then: touching 10,000 of Tcl's objects costs too.
  tk::after(50, [alive = life_.alive, tree, painted = std::move(painted), listed = std::move(listed),
                 now = std::move(now), old_keys = lists.forget_items(side)] {
    if (!*alive || !tk::exists(tree)) return;
    const tk::Obj items = tk::list_without(painted.empty() ? listed : tk::Obj(painted), now);
    try {
      tk::call({tree, "delete", items});
    } catch (const tk::TclError&) {
      // Some went meanwhile: the others one by one.
      for (const auto& item : items.items())
        if (tk::call_bool({tree, "exists", item})) tk::call({tree, "delete", item});
    }
  });
}

void MailApp::paint_tree(Side side, PaintPlan& plan) {
  const std::string& tree = tree_of(side);
  const std::vector<const Row*>& rows = plan.rows;
  lists.reserve_items(side, rows.size());
  std::vector<tk::Obj>& painted = tree == anken_tree ? main_window_.painted_anken : main_window_.painted_person;
  // Known only when the list was empty before (the paths that paint empty it first).
  const bool known = tk::call_obj({tree, "children", ""}).str().empty();
  painted.clear();
  if (known) painted.reserve(rows.size());
  // One insert per row, every value its own object; the constant words are shared.
  std::vector<tk::Obj> argv{tree, "insert", "", "end", "-values", tk::Obj(), "-tags", "unread"};
  // Nearly every row's mark is one of two texts: their objects are made once.
  const std::string* fix_text = nullptr;
  tk::Obj fix;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row* r = rows[i];
    const bool unread = plan.unread[i];
    if (!fix_text || *fix_text != r->fix) {
      fix_text = &r->fix;
      fix = tk::Obj(r->fix);
    }
    argv[5] = tk::list({tk::Obj(r->time), tk::Obj(r->subject), fix});
    argv.resize(unread ? 8 : 6);
    if (unread) {
      argv[6] = "-tags";
      argv[7] = "unread";
    }
    tk::Obj item = tk::call_obj(argv);
    lists.add_item(side, item.str(), {static_cast<std::uint32_t>(i), true, false, std::move(plan.keys[i])});
    if (known) painted.push_back(std::move(item));
  }
}

void MailApp::reset_search_state(bool clear_inputs, bool preserve_mode) {
  if (clear_inputs) {
    for (const auto* e : {&main_window_.entry_subject, &main_window_.entry_body, &main_window_.entry2_body,
                          &main_window_.entry3_body, &main_window_.entry4_body, &main_window_.entry_price})
      if (tk::exists(*e)) tk::call({*e, "delete", 0, "end"});
  }
  if (!preserve_mode) lists.reset_view();
  lists.clear_reasons();
  for (const auto* b : {&ai_btn, &main_window_.search_btn})
    if (tk::exists(*b)) tk::call({*b, "configure", "-style", "Custom.TButton"});
}

void MailApp::display_data(const std::string& category) {
  if (category == "案件") {
    populate_trees(lists.案件リスト(), {});
    lists.set_filtered_rows(mainwindow::RowView::of(mainwindow::pointers(lists.案件リスト())));
  } else {
    populate_trees({}, lists.人リスト());
    lists.set_filtered_rows(mainwindow::RowView::of(mainwindow::pointers(lists.人リスト())));
  }
  lists.set_mode(category, category);
}

// ---- search ------------------------------------------------------------------------

std::string MailApp::normalize(std::string_view text) { return search::normalize(text); }

void MailApp::search_data() {
  const auto started = std::chrono::steady_clock::now();
  if (tk::exists(ai_btn)) tk::call({ai_btn, "configure", "-style", "Custom.TButton"});
  const search::Terms terms =
      search::make_terms(entry_text(main_window_.entry_subject),
                         {entry_text(main_window_.entry_body), entry_text(main_window_.entry2_body),
                          entry_text(main_window_.entry3_body), entry_text(main_window_.entry4_body)},
                         entry_text(main_window_.entry_price));
  const auto [anken, person] = lists.find(terms);
  lists.set_mode("検索結果", "検索結果");
  paint_rows(anken, person);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  platform::console_line(std::string("[検索時間] ") + buf + "秒");
}

// ---- tooltip and view reset --------------------------------------------------------

void MailApp::attach_treeview_tooltip(const std::string& tree, const ReasonMap& info_map) {
  tk::unbind(tree, "<Motion>");
  tk::unbind(tree, "<Leave>");
  const ReasonMap* map = &info_map;
  int dx = 10, dy = 10;
  if (tree == anken_tree) {
    dx = 20;
    dy = 75;
  } else if (tree == person_tree) {
    dx = 550;
    dy = 75;
  }
  auto hide = [this] {
    if (tk::exists(main_window_.tooltip_label)) tk::call({"place", "forget", main_window_.tooltip_label});
  };
  tk::bind(tree, "<Motion>", [this, tree, map, dx, dy, hide](const tk::Args& a) {
    const std::string item = tk::call({tree, "identify", "row", 0, a.at(0)});
    if (item.empty()) return hide();
    const std::optional<Side> side = side_of(tree);
    const Row* row = side ? lists.row_of(*side, item) : nullptr;
    if (!row) return hide();
    const auto it = map->find(row->subject);
    if (it == map->end() || it->second.empty()) return hide();
    tk::call({main_window_.tooltip_label, "configure", "-text", it->second});
    const int x = std::stoi(a.at(1)) - static_cast<int>(tk::call_int({"winfo", "rootx", tree})) + dx;
    const int y = std::stoi(a.at(2)) - static_cast<int>(tk::call_int({"winfo", "rooty", tree})) + dy;
    tk::call({"place", main_window_.tooltip_label, "-in", root, "-x", x, "-y", y});
  }, {"%y", "%X", "%Y"});
  tk::bind(tree, "<Leave>", hide);
}

void MailApp::reset_view() {
  platform::console_line("リセット処理が実行されました！");
  reset_search_state(true);
  load_lists_or_tell();
}

void MailApp::load_from_csv_without_reset() {
  const std::string path = app::get_classify_csv_path();
  if (::access(path.c_str(), F_OK) != 0) return;
  app::ClassificationTable table;
  {
    auto lock = app::csv::lock_classification_files();
    table = app::read_table(path);
  }
  lists.replace_rows(std::move(table.rows));
  lists.rebuild_search_keys();
  populate_trees(lists.案件リスト(), lists.人リスト());
  // The label is made afresh; the reason maps are emptied (the tooltips keep them).
  if (tk::exists(main_window_.tooltip_label)) tk::call({"destroy", main_window_.tooltip_label});
  tk::call({"label", main_window_.tooltip_label, "-text", "", "-background", "lightyellow", "-relief", "solid",
            "-borderwidth", 2, "-font", tk::font("Meiryo", 10), "-justify", "left", "-padx", 5, "-pady", 3});
  lists.clear_reasons();
  load_from_csv();
}
