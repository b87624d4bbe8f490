#pragma once
// A small SMTP server for ScriptedServer, for the answers the real test server
// will not give on request: refused recipients, no STARTTLS, refused logins,
// silence, data injected after an answer.
#include <chrono>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace testsupport {

struct FakeSmtp {
  std::string greeting = "220 fake.example.com ESMTP ready";
  // The EHLO answer's lines after the first, as the server writes them.
  std::vector<std::string> extensions = {"PIPELINING", "AUTH PLAIN LOGIN", "8BITMIME"};
  // Accepts the connection and never answers.
  bool silent = false;
  // Answers EHLO, then goes silent at the first command after it.
  bool silent_after_ehlo = false;
  std::string starttls_answer = "454 4.7.0 TLS not available due to local problem";
  std::string after_starttls;  // sent in the same packet as that answer
  // After a "220" answer to STARTTLS: the handshake (with the test certificate)
  // and the session goes on over TLS; otherwise the server falls silent.
  bool starttls_works = false;
  bool accept_auth = true;
  // A refused AUTH quotes back every line the client sent for it.
  bool echo_auth = false;
  std::vector<std::string> refused_recipients;  // answered 550 5.1.1
  // The answer to DATA once a recipient was accepted; anything but 354 refuses the data.
  std::string data_command_answer = "354 End data with <CR><LF>.<CR><LF>";
  std::string data_answer = "250 2.0.0 Ok: queued as FAKE1";
  // What follows the message's final dot instead of data_answer.
  enum class AfterDot { answer, hang_up, silence } after_dot = AfterDot::answer;
  // One reply sent a byte at a time, drip_every apart: "greeting", "EHLO" or "."
  // (the answer to the message); empty for none.
  std::string drip_at;
  std::chrono::milliseconds drip_every{100};
};
ScriptedServer::Script fake_smtp(FakeSmtp config);

// The message bytes of the n-th DATA (0-based) in what a ScriptedServer
// received: dot-stuffing undone, "" when there is none.
std::string smtp_data(const std::string& received, int n = 0);

}  // namespace testsupport
