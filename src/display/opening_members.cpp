// Display mode and the direct opening of a saved message file.
#include <sys/stat.h>

#include "display/eml_key.h"
#include "mainwindow/MailApp.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "text/text.h"

bool MailApp::_is_browser_mailer_on() const {
  // Safe while the window is still being built: a missing or unreadable variable is off.
  try {
    return !simple_mailer_var.name().empty() && simple_mailer_var.get();
  } catch (...) {
    return false;
  }
}

bool MailApp::_open_eml_path_direct(const std::string& eml_path, bool force) {
  if (!force && _is_browser_mailer_on()) return false;
  const std::string written = text::trim(eml_path);
  if (written.empty()) return false;
  const std::string path = platform::path::normalize(written);
  // Only an existing regular file reaches the desktop opener, and always as an absolute
  // path, so that no name is ever read as an option.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    platform::open_with_desktop(platform::path::absolute(path));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string MailApp::_normalize_eml_key(const std::string& p) { return display::eml_key(p); }
