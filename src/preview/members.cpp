// The main window's reading of saved messages and their attachments (no window here).
#include <sys/stat.h>

#include "app/retention.h"
#include "mainwindow/MailApp.h"
#include "preview/attachment_label.h"
#include "preview/attachment_paths.h"
#include "preview/attachments.h"
#include "preview/message_reading.h"

std::string MailApp::_extract_body_from_eml(const std::string& eml_path) { return preview::read_display_body(eml_path); }

std::vector<std::string> MailApp::_extract_attachments_from_eml(const std::string& eml_path) {
  struct stat st {};
  // Nothing to read: not even the temporary folder is made.
  if (eml_path.empty() || eml_path.find('\0') != std::string::npos || ::stat(eml_path.c_str(), &st) != 0) return {};
  return preview::extract_attachments_from_eml(eml_path, app::temp_attachment_folder(), preview_._eml_attach_name_map);
}

std::vector<std::string> MailApp::_coerce_attachment_paths(const AttachmentList& attachments,
                                                           const std::optional<std::string>& base_dir) {
  return preview::coerce_attachment_paths(attachments, base_dir);
}

std::string MailApp::_safe_disp_name(const std::string& name) { return preview::_safe_disp_name(name); }
