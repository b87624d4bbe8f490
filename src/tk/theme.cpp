#include "tk/theme.h"

#include <algorithm>

namespace tk {

namespace {

const char* const kJapanese[] = {"Meiryo UI", "Yu Gothic UI", "Meiryo",
                                 "Noto Sans CJK JP", "IPAexGothic", "IPAGothic"};
const char* const kEmoji[] = {"Noto Color Emoji", "Noto Emoji", "Symbola", "DejaVu Sans"};

struct FamilyCache {
  const void* interp = nullptr;
  std::vector<std::string> families;
};
FamilyCache& cache() {
  static FamilyCache c;
  return c;
}

bool installed(const std::string& family) {
  const auto& fs = font_families();
  return std::find(fs.begin(), fs.end(), family) != fs.end();
}

std::string japanese_family() {
  for (const char* f : kJapanese)
    if (installed(f)) return f;
  return "TkDefaultFont";
}

}  // namespace

const std::vector<std::string>& font_families() {
  auto& c = cache();
  const void* now = interp().raw();
  if (c.interp != now) {
    c.families = call_list({"font", "families"});
    c.interp = now;
  }
  return c.families;
}

std::string resolve_family(const std::string& family) {
  if (installed(family)) return family;
  if (family.find("Emoji") != std::string::npos || family.find("Symbol") != std::string::npos) {
    for (const char* f : kEmoji)
      if (installed(f)) return f;
  }
  return japanese_family();
}

Obj font(const std::string& family, int size, const std::string& weight) {
  std::vector<Obj> spec{resolve_family(family), size};
  if (!weight.empty()) spec.emplace_back(weight);
  return Obj(spec);
}

void configure_named_fonts() {
  std::string family = japanese_family();
  for (const char* name : {"TkDefaultFont", "TkTextFont", "TkHeadingFont", "TkMenuFont",
                           "TkCaptionFont", "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont"})
    call({"font", "configure", name, "-family", family});
  std::string fixed = installed("Noto Sans Mono CJK JP") ? "Noto Sans Mono CJK JP" : family;
  call({"font", "configure", "TkFixedFont", "-family", fixed});
}

void use_litera_theme() {
  auto names = call_list({"ttk::style", "theme", "names"});
  if (std::find(names.begin(), names.end(), "litera") == names.end())
    call({"ttk::style", "theme", "create", "litera", "-parent", "clam"});
  call({"ttk::style", "theme", "use", "litera"});
  using namespace litera;
  call({"ttk::style", "configure", ".", "-background", bg, "-foreground", fg, "-bordercolor",
        border, "-lightcolor", bg, "-darkcolor", border, "-troughcolor", "#e9ecef",
        "-fieldbackground", bg, "-selectbackground", primary, "-selectforeground", select_fg,
        "-insertcolor", fg, "-focuscolor", primary, "-font", "TkDefaultFont"});
  call({"ttk::style", "map", ".", "-foreground", std::vector<std::string>{"disabled", "#adb5bd"}});
  call({"ttk::style", "configure", "TButton", "-background", primary, "-foreground", select_fg,
        "-bordercolor", primary});
  call({"ttk::style", "map", "TButton", "-background",
        std::vector<std::string>{"pressed", "#3b6fc9", "active", "#6a9bf0"}});
  call({"ttk::style", "configure", "TEntry", "-fieldbackground", bg, "-bordercolor", border});
  call({"ttk::style", "configure", "TCombobox", "-fieldbackground", bg, "-arrowcolor", fg});
  call({"ttk::style", "configure", "Treeview", "-background", bg, "-fieldbackground", bg});
  call({"ttk::style", "configure", "Horizontal.TProgressbar", "-background", primary});
  // Classic widgets follow the theme's colours as well.
  for (const char* pat : {"*Background", "*highlightBackground"}) call({"option", "add", pat, bg});
  call({"option", "add", "*Foreground", fg});
  call({"option", "add", "*selectBackground", primary});
  call({"option", "add", "*selectForeground", select_fg});
  call({"option", "add", "*Font", "TkDefaultFont"});
  call({".", "configure", "-background", bg});
}

}  // namespace tk
