#pragma once
// Reading and writing widget values; every value travels as its own Tcl_Obj.
#include <string>
#include <vector>

#include "tk/tk.h"

namespace tk {

// A text widget's whole content (without the newline Tk keeps at the end).
void set_text(const std::string& text_widget, const std::string& content);
std::string get_text(const std::string& text_widget);

// -text of a label, button or the like.
void set_label(const std::string& widget, const std::string& text);
std::string label_text(const std::string& widget);

// One option of a widget.
std::string cget(const std::string& widget, const std::string& option);

// Inserts a row into a ttk::treeview below `parent` ("" for the top) at `index`
// ("end" or a number); returns the new item's id.
std::string tree_insert(const std::string& tree, const std::string& parent, const Obj& index,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& tags = {}, const std::string& iid = {});
std::vector<std::string> tree_values(const std::string& tree, const std::string& item);
std::vector<std::string> tree_children(const std::string& tree, const std::string& item = {});

// Keeps a label that its geometry manager stretches across wrapped to the width it is
// given (`initial` pixels until it is laid out), so a long line shows whole.
void wrap_to_width(const std::string& label, int initial);

// Children of a window and a toplevel's title.
std::vector<std::string> children(const std::string& window);
std::string title(const std::string& toplevel);

// Screen-centred position, rounded down (negative when the window is bigger than the screen).
int floor_div(int a, int b);
std::string geometry(int w, int h, int x, int y);  // "WxH+X+Y"
std::string position(int x, int y);                // "+X+Y"

}  // namespace tk

namespace tk {

// A reference to a window by path whose existence test stays valid after the window is gone.
class WindowRef {
 public:
  WindowRef() = default;
  explicit WindowRef(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  bool exists() const { return !path_.empty() && tk::exists(path_); }

 private:
  std::string path_;
};

}  // namespace tk
