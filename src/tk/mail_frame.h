#pragma once
// The frame of a window that shows one mail (the body windows beside the lists, the
// preview): one column of a toplevel holding a row of buttons, the subject, From and To,
// a place for attachment buttons and the text with its scroll bar.
#include <functional>
#include <string>
#include <vector>

#include "tk/tk.h"
#include "tk/window_kit.h"

namespace tk {

// One button of the row: <window>.ops.<name>.
struct FrameButton {
  std::string name;
  std::string text;
  int column = 0;  // in the row; column 99 keeps to the right edge
  Obj padx;
  std::function<void()> action;
};

struct MailFrameSpec {
  std::string title;  // of the toplevel
  std::string icon;   // PNG of the window icon; Tk's own when it is missing
  std::vector<FrameButton> buttons;
  // The subject as a bold heading above the buttons; else a plain line below From and To.
  bool heading = false;
  int width = 500;  // the window's usual width, for the subject's first wrapping
};

// The parts, by widget path.
struct MailFrame {
  std::string window;
  std::string buttons;      // the row of buttons
  std::string subject;      // label whose -text is the subject
  std::string from, to;     // read-only entries: the addresses can be selected and copied
  WindowVar from_var, to_var;  // their -textvariable, empty at first
  std::string attachments;  // empty frame for the attachment buttons
  std::string text;         // text widget, empty
};

// Builds the frame in a new toplevel `window`, withdrawn and transient to `master`: the
// caller fills it, places it and shows it.
MailFrame build_mail_frame(const std::string& window, const std::string& master, const MailFrameSpec& spec);

}  // namespace tk
