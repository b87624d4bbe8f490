#pragma once
// Helpers of the preview's windows that take no MailApp.
#include <string>

namespace preview {

// Hands an existing file to the desktop; a file that would run code is opened only after
// the user agreed (false when declined). Throws std::runtime_error with the reason when
// the file is missing or the desktop program cannot be started.
bool open_with_desktop_confirmed(const std::string& path, const std::string& parent);

// What every attachment button does (the preview's bar, the compose window's lane): the
// file opened as above, and any failure shown in the error box "添付を開けませんでした"
// with the path and the reason, over `parent`.
void open_attachment(const std::string& path, const std::string& parent);

// A standard error box (over `parent` when it exists, else over the main window).
void error_box(const std::string& title, const std::string& message, const std::string& parent);

// Opens an attachment after checking that it exists, with error boxes for a missing file
// and for a failed start. Nothing calls it yet.
void _open_path_or_warn(const std::string& path);

}  // namespace preview
