#pragma once
// The account settings window: nine rows of address, password, IMAP server and mode,
// with "✓クリア", "✓接続テスト" and "保存".
#include <string>

class MailApp;

namespace accounts {

inline constexpr int MAX_ROWS = 9;

// Builds the window over `parent` (the main window's root) and remembers it in
// app.settings_window, or raises the one already open. The parent is raised and kept
// on top for 300 ms on every call.
void open_account_settings(const std::string& parent, MailApp& app);

}  // namespace accounts
