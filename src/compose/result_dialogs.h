#pragma once
// The two result dialogs of a compose window: modal over it, a mark before the
// message; the error dialog with a details area that opens and closes.
#include <string>

namespace compose {

inline constexpr const char* kErrorMark = "❌";
// For an outcome that is not known to have failed (a mail that may have been delivered).
inline constexpr const char* kUnknownMark = "⚠";

// Both return once the dialog has been destroyed. `icon_path` is set as the
// window icon when the file exists.
void show_error_dialog(const std::string& compose_window, const std::string& icon_path, const std::string& title,
                       const std::string& short_msg, const std::string& details_text = "",
                       const std::string& mark = kErrorMark);
void show_ok_dialog(const std::string& compose_window, const std::string& icon_path, const std::string& title,
                    const std::string& message);

}  // namespace compose
