#include "support/list_items.h"

#include <stdexcept>

#include "tk/tk.h"
#include "tk/widgets.h"

namespace testsupport {

std::vector<std::string> show_items(MailApp& w, const std::string& tree,
                                    const std::vector<std::vector<std::string>>& values) {
  const std::optional<mainwindow::Side> side = w.side_of(tree);
  if (!side) throw std::invalid_argument("not a list of the main window: " + tree);
  tk::call({tree, "delete", tk::call_obj({tree, "children", ""})});
  w.lists.forget_items(*side);
  std::vector<app::ClassificationRow> rows;
  for (const auto& v : values) {
    app::ClassificationRow r;
    r.time = v.size() > 0 ? v[0] : "";
    r.subject = v.size() > 1 ? v[1] : "";
    r.fix = v.size() > 2 ? v[2] : "";
    r.eml_path = v.size() > 3 ? v[3] : "";
    rows.push_back(r);
  }
  w.lists.show_rows(*side, mainwindow::RowView(std::move(rows)));
  std::vector<std::string> items;
  for (std::size_t i = 0; i < values.size(); ++i) {
    items.push_back(tk::tree_insert(tree, "", "end", values[i]));
    w.lists.add_item(*side, items.back(), {static_cast<std::uint32_t>(i), false, values[i].size() > 3, {}});
  }
  return items;
}

}  // namespace testsupport
