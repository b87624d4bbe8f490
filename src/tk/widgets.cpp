/*
 * Each wrapper sends one or two Tk commands through call() or call_list() and keeps no copy of
 * widget state, so every getter asks Tk again. Texts and lists travel as separate argument words
 * and need no quoting. wrap_to_width alone leaves something behind: a binding that goes on working
 * after it returns. The number and geometry helpers do not touch Tcl.
 */
#include "tk/widgets.h"

namespace tk {

void set_text(const std::string& text_widget, const std::string& content) {
  // Without the delete, the insert at 1.0 would put the new text in front of the old. Tk ignores
  // both commands while the widget is disabled.
  call({text_widget, "delete", "1.0", "end"});
  call({text_widget, "insert", "1.0", content});
}

std::string get_text(const std::string& text_widget) {
  return call({text_widget, "get", "1.0", "end-1c"});
}

void set_label(const std::string& widget, const std::string& text) {
  call({widget, "configure", "-text", text});
}

std::string label_text(const std::string& widget) { return cget(widget, "-text"); }

std::string cget(const std::string& widget, const std::string& option) {
  return call({widget, "cget", option});
}

std::string tree_insert(const std::string& tree, const std::string& parent, const Obj& index,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& tags, const std::string& iid) {
  std::vector<Obj> argv{tree, "insert", parent, index};
  // With no id given, Tk generates one, and call() returns it.
  if (!iid.empty()) {
    argv.emplace_back("-id");
    argv.emplace_back(iid);
  }
  argv.emplace_back("-values");
  // The whole vector becomes one list argument, so a value with spaces stays in one column.
  argv.emplace_back(values);
  if (!tags.empty()) {
    argv.emplace_back("-tags");
    argv.emplace_back(tags);
  }
  return call(argv);
}

std::vector<std::string> tree_values(const std::string& tree, const std::string& item) {
  return call_list({tree, "item", item, "-values"});
}

std::vector<std::string> tree_children(const std::string& tree, const std::string& item) {
  return call_list({tree, "children", item});
}

std::vector<std::string> children(const std::string& window) {
  return call_list({"winfo", "children", window});
}

std::string title(const std::string& toplevel) { return call({"wm", "title", toplevel}); }

int floor_div(int a, int b) {
  int q = a / b;
  // C++ rounds towards zero: -7 / 2 gives -3 with a remainder, lowered here to -4, while -8 / 2
  // stays -4. b must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string geometry(int w, int h, int x, int y) {
  return std::to_string(w) + "x" + std::to_string(h) + position(x, y);
}

void wrap_to_width(const std::string& label, int initial) {
  call({label, "configure", "-wraplength", initial});
  bind(label, "<Configure>", [label](const std::vector<std::string>& f) {
    if (f.empty() || !exists(label)) return;
    const int width = static_cast<int>(Obj(f[0]).to_int());
    // An unmapped window can report width 1, which would wrap after every character.
    if (width > 1) call({label, "configure", "-wraplength", width});
  }, {"%w"});
}

std::string position(int x, int y) {
  // Appended piecewise: GCC 12 warns (falsely, -Wrestrict) on "+" + std::to_string(x).
  std::string s = "+";
  // A negative x gives "+-5", 5 pixels beyond the left edge; "-5" would count from the right edge.
  s += std::to_string(x);
  s += '+';
  s += std::to_string(y);
  return s;
}

}  // namespace tk
