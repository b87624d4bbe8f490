/*
 * Builds a mail window by sending Tk commands through call(), parent widgets before their
 * children. build_mail_frame() creates the hidden toplevel and runs the helpers, which fill in the
 * MailFrame with widget paths as they go. The pieces are stacked in column 0, rows 0 to 4, and the
 * heading option only changes the order of the first three.
 */
#include "tk/mail_frame.h"

#include "tk/photo.h"
#include "tk/widgets.h"

namespace tk {

namespace {

constexpr int kPadX = 10;
// Lies beyond column 10, whose weight takes up the spare width of the row, so a button here is
// pushed to the right while columns below 10 stay together on the left.
constexpr int kRightEdge = 99;

Obj pad(int above, int below) { return list({above, below}); }

void grid_row(const std::string& part, int row, const Obj& pady, const char* sticky = "ew") {
  call({"grid", part, "-row", row, "-column", 0, "-sticky", sticky, "-padx", kPadX, "-pady", pady});
}

void build_buttons(const std::string& row, const std::vector<FrameButton>& buttons) {
  call({"ttk::frame", row});
  call({"grid", "columnconfigure", row, 10, "-weight", 1});
  for (const FrameButton& b : buttons) {
    const std::string path = row + "." + b.name;
    call({"ttk::button", path, "-text", b.text});
    call({path, "configure", "-command", command(path, b.action)});
    std::vector<Obj> grid{"grid", path, "-row", 0, "-column", b.column, "-padx", b.padx};
    if (b.column == kRightEdge) {
      grid.emplace_back("-sticky");
      grid.emplace_back("e");
    }
    call(grid);
  }
}

// Wraps at the width left inside the padding that grid_row() adds on both sides: 500 gives 500 - 2
// * 10 = 480.
void build_subject(const std::string& label, bool heading, int width) {
  call({"ttk::label", label, "-text", "", "-anchor", "w"});
  if (heading) {
    // The named font is resolved to its real family, so the heading differs from other labels only
    // in size and weight. list() keeps a family name with spaces as one element.
    const std::string family = call({"font", "actual", "TkDefaultFont", "-family"});
    call({label, "configure", "-font", list({family, 12, "bold"})});
  }
  wrap_to_width(label, width - 2 * kPadX);
}

// From and To: read-only entries on the frames' own background, so they read like labels.
void build_addresses(MailFrame& f, const std::string& header) {
  call({"ttk::frame", header});
  call({"grid", "columnconfigure", header, 1, "-weight", 1});
  // A theme may define no background for TFrame, and the lookup is then empty; the toplevel's own
  // colour stands in, so f.window must be set before this call.
  std::string bg = call({"ttk::style", "lookup", "TFrame", "-background"});
  if (bg.empty()) bg = cget(f.window, "-background");
  f.from = header + ".from";
  f.to = header + ".to";
  f.from_var = WindowVar(f.window, "mail_from");
  f.to_var = WindowVar(f.window, "mail_to");
  const struct {
    const char* label;
    const std::string& entry;
    const WindowVar& var;
  } rows[] = {{"From", f.from, f.from_var}, {"To", f.to, f.to_var}};
  for (int r = 0; r < 2; ++r) {
    const std::string label = header + "." + (r ? "to_label" : "from_label");
    call({"ttk::label", label, "-text", rows[r].label});
    call({"grid", label, "-row", r, "-column", 0, "-sticky", "w", "-padx", pad(0, 6), "-pady", 2});
    // The classic entry is used because ttk::entry has no -readonlybackground; with borders and
    // highlight at zero or in the background colour, no box shows.
    call({"entry", rows[r].entry, "-textvariable", rows[r].var.name(), "-state", "readonly", "-relief", "flat",
          "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "xterm", "-readonlybackground", bg,
          "-highlightbackground", bg, "-highlightcolor", bg, "-insertborderwidth", 0, "-selectborderwidth", 0});
    call({"grid", rows[r].entry, "-row", r, "-column", 1, "-sticky", "ew", "-padx", pad(0, 6), "-pady", 2});
  }
}

void build_text(MailFrame& f, const std::string& frame) {
  call({"ttk::frame", frame});
  call({"grid", "rowconfigure", frame, 0, "-weight", 1});
  call({"grid", "columnconfigure", frame, 0, "-weight", 1});
  f.text = frame + ".text";
  const std::string sb = frame + ".sb";
  // Text and scroll bar drive each other: the text reports its position to "set", the bar scrolls
  // through "yview". Each command is a list, so the path stays one word.
  call({"text", f.text, "-wrap", "word", "-yscrollcommand", list({sb, "set"})});
  call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", list({f.text, "yview"})});
  call({"grid", f.text, "-row", 0, "-column", 0, "-sticky", "nsew"});
  call({"grid", sb, "-row", 0, "-column", 1, "-sticky", "ns"});
}

}  // namespace

MailFrame build_mail_frame(const std::string& window, const std::string& master, const MailFrameSpec& spec) {
  call({"toplevel", window});
  // Withdrawn before any content is added, so the window never appears half built.
  call({"wm", "withdraw", window});
  call({"wm", "transient", window, master});
  call({"wm", "title", window, spec.title});
  set_icon_if_present(window, spec.icon);
  call({"grid", "columnconfigure", window, 0, "-weight", 1});
  // Row 4 holds the text in both layouts, so it alone takes extra height. Both branches below must
  // therefore keep to rows 0 to 2.
  call({"grid", "rowconfigure", window, 4, "-weight", 1});

  MailFrame f;
  f.window = window;
  f.buttons = window + ".ops";
  f.subject = window + ".subject";
  // Made in the order they are shown, so that Tab goes down the window.
  if (spec.heading) {
    build_subject(f.subject, true, spec.width);
    grid_row(f.subject, 0, pad(10, 6));
    build_buttons(f.buttons, spec.buttons);
    grid_row(f.buttons, 1, pad(0, 6));
    build_addresses(f, window + ".header");
    grid_row(window + ".header", 2, pad(0, 6));
  } else {
    build_buttons(f.buttons, spec.buttons);
    grid_row(f.buttons, 0, pad(8, 6));
    build_addresses(f, window + ".header");
    grid_row(window + ".header", 1, pad(0, 6));
    build_subject(f.subject, false, spec.width);
    grid_row(f.subject, 2, pad(0, 6));
  }
  f.attachments = window + ".attach";
  call({"ttk::frame", f.attachments});
  call({"grid", "columnconfigure", f.attachments, 1, "-weight", 1});
  grid_row(f.attachments, 3, pad(0, 6));
  build_text(f, window + ".body");
  grid_row(window + ".body", 4, pad(0, 10), "nsew");
  return f;
}

}  // namespace tk
