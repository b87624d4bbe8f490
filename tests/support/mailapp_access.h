#pragma once
// The set-up a test (or a benchmark) makes in the state the main window keeps to itself:
// a timer already pending, a newer run's stop flag, a mail window registered by hand, the
// frame an attachment bar draws into. Reading that state needs no more than the window's
// own *_state() accessors.
#include "mainwindow/MailApp.h"

struct MailAppTestAccess {
  static MailApp::RetrievalState& retrieval(MailApp& w) { return w.retrieval_; }
  static MailApp::MainWindowState& main_window(MailApp& w) { return w.main_window_; }
  static MailApp::MatchingState& matching(MailApp& w) { return w.matching_; }
  static MailApp::DisplayState& display(MailApp& w) { return w.display_; }
  static MailApp::PreviewState& preview(MailApp& w) { return w.preview_; }
};
