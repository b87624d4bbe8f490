#pragma once
// The field checks of the account settings window and the decisions of its
// connection test and its save, apart from the window so they run without a display.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/connection.h"
#include "accounts/records.h"

namespace accounts {

// The lower-cased text matches ^[^@]+@[^@]+\.[a-z]{2,}$ as a whole.
bool is_valid_email(const std::string& email);
// Holds a dot and ends in ".co.jp", ".com", ".jp" or ".org" (exact capitals).
bool is_valid_server(const std::string& server);
// True when any character lies outside ASCII.
bool contains_fullwidth(const std::string& s);

// One row of the window as read from its widgets: texts untrimmed, mode as chosen.
struct RowInput {
  bool checked = false;
  std::string email;
  std::string password;
  std::string server;
  std::string ssl_mode;
};

// Logs in with the row's values and logs out again; throws on failure, the exception's
// what() being the underlying error's own text (no "[接続失敗]" wording).
using LoginFn = std::function<void(const std::string& server, const std::string& email,
                                   const std::string& password, const std::string& ssl_mode)>;

// The error of imap_login: the reason alone, the password already removed from it.
class LoginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The real LoginFn: connect_imap by the mode, LOGOUT as soon as the login is done.
void imap_login(const std::string& server, const std::string& email, const std::string& password,
                const std::string& ssl_mode, const ConnectOptions& options = {});
LoginFn imap_login_fn(const ConnectOptions& options = {});

// A passing row of the connection test, as the test would hand it to a save.
struct TestedRow {
  std::string email;
  std::string password;
  std::string server;
  std::string ssl;
};

// What the connection test shows: one message, for the first problem or for the end.
struct TestOutcome {
  std::string title;
  std::string message;
  bool all_passed = false;       // every checked row passed (and at least one was checked)
  std::vector<TestedRow> passed;  // the rows passed before the run ended
};

// The connection test over the checked rows, in order, stopping at the first problem.
TestOutcome test_rows(const std::vector<RowInput>& rows, const LoginFn& login);

// What the save writes and shows.
struct SaveOutcome {
  AccountList new_accounts;         // the passing rows, in row order
  std::vector<std::string> errors;  // one line per failing row, in row order
  bool has_valid_row = false;       // some row passed the form checks
  std::string title;
  std::string message;
  bool close_window = false;  // no row produced an error
};

// The save over every filled row, checked or not, collecting one line per failing row.
SaveOutcome save_rows(const std::vector<RowInput>& rows, const LoginFn& login);

}  // namespace accounts
