#pragma once
// Sending one mail from the compose window's values, without the window: the
// form read and checked, the message built, the SMTP tries in their modes.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/records.h"
#include "mail/outgoing.h"

namespace compose {

// An attached file and the name it goes out under: the name the original mail
// gave a forwarded file (which is also the name on its button), else the
// file's own name.
struct Attachment {
  std::string path;
  std::string name;
};

// What the compose window holds when 送信 is pressed.
struct SendForm {
  std::string sender, to, subject, text;
  std::string host, mode;
  bool verify = true;  // the window's own certificate box
  std::vector<Attachment> attachments;
};

// What stops a send before anything goes out (shown with _show_error).
struct FormProblem {
  std::string title, message, details;
};

// The mode text as the window holds it, and what it means.
struct ModeChoice {
  std::string raw;                 // trimmed, "自動" when empty, "／" as "/"
  std::string ui;                  // "AUTO", "NONE", "SSL/TLS" or "STARTTLS"
  std::vector<std::string> order;  // of "STARTTLS", "SSL/TLS", "NONE"
};
ModeChoice resolve_mode(std::string_view mode_text);

// A header text without control characters: line breaks and tabs become a
// blank, every other control character is dropped; invalid UTF-8 is repaired.
std::string clean_header_text(std::string_view s);

// The right-hand side of a new Message-ID: the part of the address after its
// first "@" in its IDNA ASCII form; "localhost" without one or when that fails.
std::string message_domain(std::string_view address);

struct PreparedSend {
  accounts::AccountRecord account;
  std::string sender;                   // trimmed, as typed
  std::string envelope_from;            // ASCII form
  std::vector<std::string> recipients;  // ASCII forms, in the order of the To field
  mail::MessageBytes message;
  std::string host;
  ModeChoice mode;
  bool verify = true;
};

// Reads and checks the form and builds the message. The mistakes are
// reported in this order: From and To empty, no account or password for the
// sender, an address that does not parse, an attachment that cannot be read,
// no SMTP server.
std::variant<PreparedSend, FormProblem> prepare_send(const SendForm& form, const accounts::AccountList& accounts,
                                                     std::time_t now = std::time(nullptr));

// Ports and time-out of the tries; only tests change them.
struct SmtpOptions {
  int ssl_port = 465;
  int starttls_port = 587;
  int plain_port = 25;
  std::chrono::milliseconds timeout{25000};
};

struct SendOutcome {
  // The mode of the try that worked: "STARTTLS", "SSL/TLS" or "NONE".
  std::optional<std::string> mode;
  // One line per failed try: host + ":" + label + " -> " + the error.
  std::vector<std::string> tried;
  // The recipients the server refused in the try that worked, with its answers.
  std::vector<std::pair<std::string, std::string>> refused;
  // The last try sent the whole message and lost the answer: the mail may have
  // been delivered, so no further mode was tried.
  bool delivery_unknown = false;
};

// One try per mode of the order against the host, until one delivers to at
// least one recipient, or until one has sent the whole message without hearing
// the answer. In the clear mode no login is made. No form of the password
// appears in `tried`.
SendOutcome send_prepared(const PreparedSend& p, const SmtpOptions& options = {});

inline constexpr const char* kSendFailedMessage =
    "送信に失敗しました。通信・認証・証明書のいずれかでエラーの可能性があります。";
inline constexpr const char* kSendUnknownTitle = "送信結果不明";
inline constexpr const char* kSendUnknownMessage =
    "メールを最後まで送りましたが、サーバーからの応答を受け取れませんでした。"
    "メールは送信先に届いている可能性があります。\n"
    "再送すると二重に届くおそれがあるため、相手先や送信済みフォルダーで届いたかどうかを確かめてから再送してください。";
// The text of the success dialog.
std::string success_text(const std::string& host, const SendOutcome& outcome, bool saved_ok,
                         const std::string& saved_box);
// The details of the failure dialog.
std::string failure_details(const std::vector<std::string>& tried);

}  // namespace compose
