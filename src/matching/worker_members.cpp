// The matching runs' workers: background runs of the window that it waits for when it
// goes (AtExit::join), so that no worker outlives what it hands its results to.
#include "mainwindow/MailApp.h"

bool MailApp::_start_matching_worker(std::function<void()> body) {
  return start_worker(platform::AtExit::join, [body = std::move(body)](const platform::StopToken&) {
    try {
      body();
    } catch (...) {
      // The bodies report their own failures.
    }
  });
}

void MailApp::_join_matching_workers() {
  for (const auto& [at_exit, run] : life_.workers)
    if (at_exit == platform::AtExit::join)
      while (!run.wait_for(std::chrono::seconds(1))) {
      }
}
