#pragma once
// The common modal dialogs. Each runs on the UI thread; the notices return when closed,
// while the UI thread keeps dispatching (timers and handed-over calls still run).
#include <string>

class MailApp;

namespace app {

// The window icon as shipped here (a PNG: Tk on X takes photos as icons).
inline constexpr const char* ICON_NAME = "mail.png";

void show_custom_message(const std::string& title, const std::string& message,
                         const std::string& parent, const std::string& icon_path = ICON_NAME);
void show_custom_info_popup(const std::string& parent, const std::string& message,
                            const std::string& title = "完了",
                            const std::string& icon_path = ICON_NAME);
void show_custom_alert(const std::string& parent, const std::string& title = "お知らせ",
                       const std::string& message = "まずはアカウントを設定してください");

// The "マッチング中" window: grabs input, returns at once; its close box cancels the run.
void show_matching_popup(MailApp& app);
// Closes it when open; harmless when none was shown or it is already closed.
void close_matching_popup(MailApp& app);

// Takes the local input grab, waiting for the window to become viewable first when
// the window system refuses a grab on a window not yet mapped.
void grab_local(const std::string& window);

}  // namespace app
