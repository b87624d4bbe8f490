#pragma once
// A loopback TCP server that plays a script against each connection, one at a
// time, on its own thread, and records every byte it receives. For protocol
// cases a real server will not produce (refusals, silence, dripping, injected
// data). TLS, from the first byte or on request (STARTTLS), uses the test
// server's certificate (scripts/test-imap), which the system trusts.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct ssl_st;

namespace testsupport {

class ScriptedPeer {
 public:
  // One line without its CR LF; nullopt when the client closed or the server stops.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void send(const std::string& bytes);
  // Sends one byte at a time, `every` apart; false once the client has gone
  // (or the server stops) before the last.
  bool drip(const std::string& bytes, std::chrono::milliseconds every);
  // Holds the connection open without answering until the server stops.
  void stay_silent();
  // The server side of a TLS handshake on this connection (after a STARTTLS
  // answer); false when it fails.
  bool start_tls();

 private:
  friend class ScriptedServer;
  ScriptedPeer(int fd, class ScriptedServer& server) : fd_(fd), server_(server) {}
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  long receive(char* buf, std::size_t n);
  int fd_;
  ScriptedServer& server_;
  std::string pending_;
  ssl_st* ssl_ = nullptr;
};

class ScriptedServer {
 public:
  using Script = std::function<void(ScriptedPeer&)>;
  // Listens on 127.0.0.1 at a free port; with implicit_tls every connection
  // begins with the TLS handshake.
  explicit ScriptedServer(Script script, bool implicit_tls = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // Everything received so far, over all connections.
  std::string received() const;
  int connections() const { return connections_; }

  // A port on 127.0.0.1 where nothing listens (bound, then released).
  static int unused_port();

 private:
  friend class ScriptedPeer;
  void run();
  void record(const char* data, std::size_t n);

  Script script_;
  bool implicit_tls_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace testsupport

namespace testsupport {

// A small IMAP server for ScriptedServer: greets without capabilities, then
// answers CAPABILITY, STARTTLS, LOGIN and LOGOUT as configured and anything
// else with BAD.
struct FakeImap {
  bool offer_starttls = false;
  std::string starttls_answer = "NO STARTTLS is not available";  // after the tag
  std::string after_starttls_answer;  // sent in the same packet as the answer
  bool accept_login = true;
  bool hang_up_after_login = false;
  // A refused LOGIN quotes back its arguments as the client sent them, literals included.
  bool echo_login = false;
  // One answer sent a byte at a time, drip_every apart: "greeting" or "LOGIN"; empty for none.
  std::string drip_at;
  std::chrono::milliseconds drip_every{100};
};
ScriptedServer::Script fake_imap(FakeImap config);

// An IMAP server for misbehaviour on purpose: greets, accepts LOGIN, answers
// EXAMINE and LOGOUT, and hands every other command (its tag and the rest of
// the line) to `on_command`; an exception from it ends the connection.
using ImapCommand = std::function<void(ScriptedPeer&, const std::string& tag, const std::string& command)>;
ScriptedServer::Script scripted_imap(ImapCommand on_command);

// An IMAP literal: {size} CR LF and the bytes.
std::string imap_literal(const std::string& bytes);

}  // namespace testsupport
