#pragma once
// Items a test puts into one of the main window's lists, made known to the list model the
// way the window's own paints are: the list is emptied, and each item shows a row made of
// its values (time, subject, fix and, as a fourth value, the message file the list-match
// view carries). The items have no mailbox key.
#include <string>
#include <vector>

#include "mainwindow/MailApp.h"

namespace testsupport {

// The ids of the new items, in order.
std::vector<std::string> show_items(MailApp& w, const std::string& tree,
                                    const std::vector<std::vector<std::string>>& values);

}  // namespace testsupport
