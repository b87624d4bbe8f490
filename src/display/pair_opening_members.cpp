// A double-click opens the mail in the current display mode and, after a list matching,
// selects (and opens) its match partner in the other list; the selection proxy keeps the
// selection in one list at a time except while that happens.
#include <algorithm>
#include <functional>

#include "display/cleaning.h"
#include "display/eml_key.h"
#include "display/saved_message.h"
#include "mainwindow/MailApp.h"
#include "text/text.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace {

using Rows = std::vector<const app::ClassificationRow*>;

bool names_eml(const std::string& value) { return text::lower(text::trim(value)).ends_with(".eml"); }

std::optional<double> view_top(const std::string& tree) {
  std::optional<double> top;
  tk::unless_gone(tree, [&] {
    const auto view = tk::call_list({tree, "yview"});
    if (!view.empty()) top = std::stod(view.front());
  });
  return top;
}

void select_and_focus(const std::string& tree, const std::string& item) {
  tk::unless_gone(tree, [&] {
    tk::call({tree, "selection", "set", std::vector<std::string>{item}});
    tk::call({tree, "focus", item});
  });
}

const app::ClassificationRow* row_of_file(const Rows& rows, const std::string& key) {
  for (const auto* r : rows)
    if (display::eml_key(r->eml_path) == key) return r;
  return nullptr;
}

// The items of the list-match view in a list by the key of their message file (the later
// item wins).
std::unordered_map<std::string, std::string> items_by_file(const mainwindow::ListModel& lists, mainwindow::Side side) {
  std::unordered_map<std::string, std::string> items;
  for (const auto& item : lists.file_items(side)) {
    const app::ClassificationRow* r = lists.row_of(side, item);
    if (r && names_eml(r->eml_path)) items[display::eml_key(r->eml_path)] = item;
  }
  return items;
}

// The key of the match partner of the mail whose message-file key is `clicked` ("" for none).
std::string partner_key_of(const std::map<std::string, std::string>& partner_eml, const std::string& clicked) {
  for (const auto& [path, partner] : partner_eml)
    if (display::eml_key(path) == clicked) return display::eml_key(partner);
  return {};
}

// The row of a list-match item's message file: by its key, else by its file name alone.
const app::ClassificationRow* indexed_row(const std::vector<std::pair<std::string, app::ClassificationRow>>& index,
                                          const std::string& cell_key) {
  for (const auto& [key, row] : index)
    if (key == cell_key) return &row;
  const std::string name = display::key_file_name(cell_key);
  for (const auto& [key, row] : index)
    if (display::key_file_name(key) == name) return &row;
  return nullptr;
}

void record(MailApp::ListItems* opened, const std::string& list, const std::string& item) {
  if (opened) opened->emplace_back(list, item);
}

}  // namespace

void MailApp::_on_tree_select_proxy(const std::string& src_tree, const std::string& dst_tree) {
  if (display_._pair_opening) return;
  clear_opposite_selection(src_tree, dst_tree);
}

const app::ClassificationRow* MailApp::_find_row_by_time_subject(const std::string& time_str,
                                                                 const std::string& subject, const Rows& rows) {
  for (const auto* r : rows)
    if (r->time == time_str && r->subject == subject) return r;
  return nullptr;
}

void MailApp::_rebuild_eml_index() {
  std::vector<std::pair<std::string, app::ClassificationRow>> index;
  auto add = [&](const auto& rows) {
    for (const auto& r : rows) {
      if (r.eml_path.empty()) continue;
      std::string key = display::eml_key(r.eml_path);
      const bool known = std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.first == key; });
      if (!known) index.emplace_back(std::move(key), r);
    }
  };
  add(lists.filtered_rows());
  add(lists.selected_side_rows());
  display_._eml_index = std::move(index);
}

std::tuple<std::string, std::string, std::string, std::string> MailApp::_fill_from_eml_if_needed(
    const std::string& eml_path, const std::string& subj, const std::string& from_addr, const std::string& to_addr,
    const std::string& body) {
  if (eml_path.empty() || (!from_addr.empty() && !to_addr.empty() && !body.empty() && !subj.empty()))
    return {subj, from_addr, to_addr, body};
  const display::SavedMessageText file = display::read_saved_message(eml_path);
  const std::string subject = subj.empty() ? file.subject : subj;
  return {subject, from_addr.empty() ? file.from : from_addr, to_addr.empty() ? file.to : to_addr,
          display::clean_body(body.empty() ? file.body : body, subject)};
}

// What a pair opening works from: the clicked list and the row its item shows, the other
// list with its list-match items by message-file key, and the rows of the view.
struct MailApp::PairOpening {
  std::string tree, partner_tree;
  mainwindow::Side side = mainwindow::Side::anken, partner_side = mainwindow::Side::person;
  const app::ClassificationRow* shown = nullptr;
  std::unordered_map<std::string, std::string> partner_items;
  Rows rows;

  // The partner's item of the mail whose message-file key is `clicked` ("" for none).
  std::string partner_item(const std::map<std::string, std::string>& partner_eml, const std::string& clicked) const {
    for (const auto& [path, partner] : partner_eml) {
      if (display::eml_key(path) != clicked) continue;
      const auto it = partner_items.find(display::eml_key(partner));
      return it == partner_items.end() ? std::string() : it->second;
    }
    return {};
  }
};

std::string MailApp::_on_double_click_with_pair(int y, const std::string& tree,
                                                const std::vector<app::ClassificationRow>&, ListItems* opened) {
  if (opened) opened->clear();
  std::string item = tk::call({tree, "identify", "row", 0, y});
  if (item.empty()) item = tk::call({tree, "focus"});
  if (item.empty()) return "break";
  const std::optional<mainwindow::Side> side = side_of(tree);
  const mainwindow::ListItem* shown = side ? lists.item(*side, item) : nullptr;
  if (!shown) return "break";

  PairOpening p;
  p.tree = tree;
  p.side = *side;
  p.shown = lists.row_of(*side, item);
  p.partner_side = *side == mainwindow::Side::anken ? mainwindow::Side::person : mainwindow::Side::anken;
  p.partner_tree = tree_of(p.partner_side);
  p.partner_items = items_by_file(lists, p.partner_side);
  for (const auto& r : lists.filtered_rows()) p.rows.push_back(&r);
  for (const auto& r : lists.selected_side_rows()) p.rows.push_back(&r);
  // An item of the list-match view carries its row's message file as a fourth value.
  if (shown->shows_file && names_eml(p.shown->eml_path))
    _open_pair_in_match_view(p, item, opened);
  else
    _open_pair_in_lists(p, item, opened);
  return "break";
}

void MailApp::_while_pair_opening(const PairOpening& p, std::optional<double> y_self, std::optional<double> y_partner,
                                  const std::function<void()>& block) {
  // The end: the scroll positions come back at once, while the flag stays set until the
  // selection events queued by this opening have run.
  auto end_of_block = [&] {
    const std::uint64_t generation = ++display_.pair_opening_generation;
    later(0, [this, generation] {
      if (display_.pair_opening_generation == generation) display_._pair_opening = false;
    });
    if (y_self) tk::call_unless_gone(p.tree, {p.tree, "yview", "moveto", *y_self});
    if (y_partner) tk::call_unless_gone(p.partner_tree, {p.partner_tree, "yview", "moveto", *y_partner});
  };
  display_._pair_opening = true;
  try {
    block();
  } catch (...) {
    end_of_block();
    throw;
  }
  end_of_block();
}

std::pair<std::string, bool> MailApp::_open_pair_mail(const app::ClassificationRow* row, const std::string& item_subject,
                                                      const std::string& file, bool browser) {
  const std::string eml = row ? row->eml_path : file;
  const auto [subject, from, to, body] = row ? _fill_from_eml_if_needed(eml, row->subject, row->from, row->to, row->body)
                                             : _fill_from_eml_if_needed(eml, item_subject, "", "", "");
  bool shown = true;
  if (browser)
    show_preview(eml, subject, from, to, body,
                 row && !row->attachments.empty() ? AttachmentList(row->attachments) : AttachmentList());
  else
    shown = _open_eml_path_direct(eml, true);
  return {eml, shown};
}

void MailApp::_open_pair_in_match_view(const PairOpening& p, const std::string& item, ListItems* opened) {
  const bool browser = _is_browser_mailer_on();
  if (display_._eml_index.empty()) _rebuild_eml_index();
  const std::string eml_cell = text::trim(p.shown->eml_path);
  const std::string item_subject = p.shown->subject;
  const app::ClassificationRow* base = indexed_row(display_._eml_index, display::eml_key(eml_cell));
  const std::optional<double> y_self = view_top(p.tree), y_partner = view_top(p.partner_tree);
  _while_pair_opening(p, y_self, y_partner, [&] {
    select_and_focus(p.tree, item);
    const auto [eml, shown] = _open_pair_mail(base, item_subject, eml_cell, browser);
    if (shown) record(opened, p.tree, item);
    const std::string clicked_key = display::eml_key(eml);
    const std::string partner_item = p.partner_item(_partner_eml, clicked_key);
    if (partner_item.empty()) return;
    select_and_focus(p.partner_tree, partner_item);
    // The partner opens too: from its row when the view rows hold it, else from its
    // message file with the subject of its item.
    const app::ClassificationRow* partner_row = row_of_file(p.rows, partner_key_of(_partner_eml, clicked_key));
    const app::ClassificationRow* partner_shown = lists.row_of(p.partner_side, partner_item);
    if (_open_pair_mail(partner_row, partner_shown ? partner_shown->subject : std::string(),
                        partner_shown ? text::trim(partner_shown->eml_path) : std::string(), browser)
            .second)
      record(opened, p.partner_tree, partner_item);
  });
}

void MailApp::_open_pair_in_lists(const PairOpening& p, const std::string& item, ListItems* opened) {
  // The row of the view, else of the source-side candidates, with the time and subject of
  // the item's row, stripped.
  const std::string time = text::trim(p.shown->time), subject = text::trim(p.shown->subject);
  const app::ClassificationRow* base = time == p.shown->time && subject == p.shown->subject
                                           ? lists.view_row_of(p.side, item)
                                           : lists.view_row_like(time, subject);
  if (!base) base = mainwindow::first_like(lists.selected_side_rows(), time, subject);
  if (!base) return;
  const std::string clicked_key = display::eml_key(base->eml_path);
  const std::string partner_item = p.partner_item(_partner_eml, clicked_key);
  const std::optional<double> y_self = view_top(p.tree);
  const std::optional<double> y_partner = partner_item.empty() ? std::nullopt : view_top(p.partner_tree);
  _while_pair_opening(p, y_self, y_partner, [&] {
    select_and_focus(p.tree, item);
    try {
      if (_open_row_by_mode(*base, p.tree)) record(opened, p.tree, item);
    } catch (const std::exception&) {
      // Not shown, so not marked read; its partner opens all the same.
    }
    if (partner_item.empty()) return;
    select_and_focus(p.partner_tree, partner_item);
    if (const auto* partner_row = row_of_file(p.rows, partner_key_of(_partner_eml, clicked_key))) {
      try {
        if (_open_row_by_mode(*partner_row, p.partner_tree)) record(opened, p.partner_tree, partner_item);
      } catch (const std::exception&) {
        // Not shown, so not marked read.
      }
    }
  });
}
