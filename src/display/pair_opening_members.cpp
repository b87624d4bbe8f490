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

namespace {

using Rows = std::vector<const app::ClassificationRow*>;

bool names_eml(const std::string& value) { return text::lower(text::trim(value)).ends_with(".eml"); }

std::optional<double> view_top(const std::string& tree) {
  try {
    const auto view = tk::call_list({tree, "yview"});
    if (!view.empty()) return std::stod(view.front());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void select_and_focus(const std::string& tree, const std::string& item) {
  try {
    tk::call({tree, "selection", "set", std::vector<std::string>{item}});
    tk::call({tree, "focus", item});
  } catch (const std::exception&) {
  }
}

const app::ClassificationRow* row_of_file(const Rows& rows, const std::string& key) {
  for (const auto* r : rows)
    if (display::eml_key(r->eml_path) == key) return r;
  return nullptr;
}

}  // namespace

void MailApp::_on_tree_select_proxy(const std::string& src_tree, const std::string& dst_tree) {
  if (_pair_opening) return;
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
  add(filtered_rows);
  add(selected_side_rows);
  _eml_index = std::move(index);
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

std::string MailApp::_on_double_click_with_pair(int y, const std::string& tree,
                                                const std::vector<app::ClassificationRow>&, ListItems* opened) {
  if (opened) opened->clear();
  // Each mail by what opened for it: a window or a program really showed it.
  auto record = [opened](const std::string& list, const std::string& shown) {
    if (opened) opened->emplace_back(list, shown);
  };
  std::string item = tk::call({tree, "identify", "row", 0, y});
  if (item.empty()) item = tk::call({tree, "focus"});
  if (item.empty()) return "break";
  const std::vector<std::string> values = tk::tree_values(tree, item);
  using mainwindow::LIST_MATCH_EML, mainwindow::LIST_SUBJECT, mainwindow::LIST_TIME;
  if (values.size() <= LIST_SUBJECT) return "break";
  const std::string eml_cell = values.size() > LIST_MATCH_EML ? text::trim(values[LIST_MATCH_EML]) : std::string();
  const bool is_match_view = values.size() > LIST_MATCH_EML && names_eml(values[LIST_MATCH_EML]);
  const std::string& partner_tree = tree == anken_tree ? person_tree : anken_tree;

  std::unordered_map<std::string, std::string> partner_idx;  // key -> item; the later item wins
  for (const auto& other : tk::tree_children(partner_tree)) {
    const auto v = tk::tree_values(partner_tree, other);
    if (v.size() > LIST_MATCH_EML && names_eml(v[LIST_MATCH_EML])) partner_idx[display::eml_key(v[LIST_MATCH_EML])] = other;
  }
  Rows rows_all;
  for (const auto& r : filtered_rows) rows_all.push_back(&r);
  for (const auto& r : selected_side_rows) rows_all.push_back(&r);

  auto partner_item_of = [&](const std::string& clicked_key) -> std::string {
    for (const auto& [path, partner] : _partner_eml) {
      if (display::eml_key(path) != clicked_key) continue;
      const auto it = partner_idx.find(display::eml_key(partner));
      return it == partner_idx.end() ? std::string() : it->second;
    }
    return {};
  };
  auto partner_key_of = [&](const std::string& clicked_key) -> std::string {
    for (const auto& [path, partner] : _partner_eml)
      if (display::eml_key(path) == clicked_key) return display::eml_key(partner);
    return {};
  };

  std::optional<double> y_self, y_partner;
  // The guarded block's end: the scroll positions come back at once, while the flag stays
  // set until the selection events queued by this opening have run.
  auto end_of_block = [&] {
    const std::uint64_t generation = ++pair_opening_generation_;
    later(0, [this, generation] {
      if (pair_opening_generation_ == generation) _pair_opening = false;
    });
    try {
      if (y_self) tk::call({tree, "yview", "moveto", *y_self});
      if (y_partner) tk::call({partner_tree, "yview", "moveto", *y_partner});
    } catch (const std::exception&) {
    }
  };
  auto guarded = [&](const std::function<void()>& block) {
    _pair_opening = true;
    try {
      block();
    } catch (...) {
      end_of_block();
      throw;
    }
    end_of_block();
  };

  if (is_match_view) {
    const bool browser = _is_browser_mailer_on();
    if (_eml_index.empty()) _rebuild_eml_index();
    const std::string cell_key = display::eml_key(eml_cell);
    const app::ClassificationRow* base = nullptr;
    for (const auto& [key, row] : _eml_index)
      if (key == cell_key) {
        base = &row;
        break;
      }
    if (!base) {
      const std::string name = display::key_file_name(cell_key);
      for (const auto& [key, row] : _eml_index)
        if (display::key_file_name(key) == name) {
          base = &row;
          break;
        }
    }
    y_self = view_top(tree);
    y_partner = view_top(partner_tree);
    // One mail: its row's data when there is a row, else the item's subject and the file.
    // Its message file, and whether it opened.
    auto open_one = [&](const app::ClassificationRow* row, const std::string& item_subject, const std::string& file) {
      const std::string eml = row ? row->eml_path : file;
      const auto [subject, from, to, body] =
          row ? _fill_from_eml_if_needed(eml, row->subject, row->from, row->to, row->body)
              : _fill_from_eml_if_needed(eml, item_subject, "", "", "");
      bool shown = true;
      if (browser)
        show_preview(eml, subject, from, to, body,
                     row && !row->attachments.empty() ? AttachmentList(row->attachments) : AttachmentList());
      else
        shown = _open_eml_path_direct(eml, true);
      return std::pair{eml, shown};
    };
    guarded([&] {
      select_and_focus(tree, item);
      const auto [eml, shown] = open_one(base, values[LIST_SUBJECT], eml_cell);
      if (shown) record(tree, item);
      const std::string clicked_key = display::eml_key(eml);
      const std::string partner_item = partner_item_of(clicked_key);
      if (partner_item.empty()) return;
      select_and_focus(partner_tree, partner_item);
      // The partner opens too: from its row when the view rows hold it, else from its
      // message file with the subject of its item.
      const std::string partner_key = partner_key_of(clicked_key);
      const app::ClassificationRow* partner_row = row_of_file(rows_all, partner_key);
      const auto pv = tk::tree_values(partner_tree, partner_item);
      if (open_one(partner_row, pv.size() > LIST_SUBJECT ? pv[LIST_SUBJECT] : std::string(),
                   pv.size() > LIST_MATCH_EML ? text::trim(pv[LIST_MATCH_EML]) : std::string())
              .second)
        record(partner_tree, partner_item);
    });
  } else {
    const app::ClassificationRow* base =
        _find_row_by_time_subject(text::trim(values[LIST_TIME]), text::trim(values[LIST_SUBJECT]), rows_all);
    if (!base) return "break";
    const std::string clicked_key = display::eml_key(base->eml_path);
    const std::string partner_item = partner_item_of(clicked_key);
    y_self = view_top(tree);
    if (!partner_item.empty()) y_partner = view_top(partner_tree);
    guarded([&] {
      select_and_focus(tree, item);
      try {
        if (_open_row_by_mode(*base, tree)) record(tree, item);
      } catch (const std::exception&) {
      }
      if (partner_item.empty()) return;
      select_and_focus(partner_tree, partner_item);
      if (const auto* partner_row = row_of_file(rows_all, partner_key_of(clicked_key))) {
        try {
          if (_open_row_by_mode(*partner_row, partner_tree)) record(partner_tree, partner_item);
        } catch (const std::exception&) {
        }
      }
    });
  }
  return "break";
}
