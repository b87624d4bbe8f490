// The windows that show one mail (the body windows, the preview, the hidden stand-in of
// the list selection) as sources of a reply or a forward.
#include "mainwindow/MailApp.h"
#include "tk/mail_frame.h"

ComposeSource MailApp::_register_mail_window(ComposeSource source) {
  const std::string w = source.window;
  tk::on_destroyed(w, [this, alive = life_.alive, w] {
    if (*alive) display_.mail_windows.erase(w);
  });
  return display_.mail_windows[w] = std::move(source);
}

ComposeSource MailApp::_open_mail_window(const std::string& w, const tk::MailFrameSpec& spec,
                                         std::optional<std::string> eml_path) {
  const tk::MailFrame frame = tk::build_mail_frame(w, root, spec);
  ComposeSource s;
  s.window = frame.window;
  s._sm_title = frame.subject;
  s._sm_from = frame.from;
  s._sm_to = frame.to;
  s._sm_from_var = frame.from_var.name();
  s._sm_to_var = frame.to_var.name();
  s._sm_body = frame.text;
  s._sm_eml_path = std::move(eml_path);
  s._sm_attach_frame = frame.attachments;
  return _register_mail_window(std::move(s));
}
