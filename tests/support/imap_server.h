#pragma once
// The test Dovecot started by scripts/test-imap: its users and its state.
// Host names: imap.example.com (covered by the certificate, 143 and 993),
// mismatch.example.com (same server, not covered), plain.example.com (only
// 143, on 127.0.0.2), nostarttls.example.com (only 143 and no STARTTLS, on
// 127.0.0.3).
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testsupport {

// Whether something accepts a TCP connection at ip:port.
bool port_open(const char* ip, int port);

// True when the test server answers on its ports and tests may add users.
bool imap_server_running();

// The listener without TLS, which a server started by an older form of
// scripts/test-imap lacks (`scripts/test-imap start` adds it in place).
inline constexpr const char* kNoTlsHost = "nostarttls.example.com";
bool no_tls_listener_running();

// Adds a mailbox user with this password (any bytes but NUL) and returns its
// address, unique to this call: every test gets its own mailbox.
std::string add_imap_user(std::string_view password, std::string_view hint = "user");
// Gives that user another password: later logins need it, sessions already open go on.
void set_imap_password(const std::string& email, std::string_view password);

// The maildir of a user added above (exists once the user has logged in).
std::string imap_maildir(const std::string& email);

}  // namespace testsupport

// Skips the current test when the test IMAP server is not running.
#define TAVIREL_REQUIRE_IMAP_SERVER()                                                       \
  do {                                                                                      \
    if (!::testsupport::imap_server_running())                                              \
      GTEST_SKIP() << "test IMAP server not running (start it with: scripts/test-imap start)"; \
  } while (0)
