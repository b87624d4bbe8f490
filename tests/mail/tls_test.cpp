#include "mail/tls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/imap_server.h"
#include "support/scripted_server.h"

using mail::Connection;
using mail::NetError;
using mail::NetFailure;
using namespace std::chrono_literals;

namespace {

std::string read_line(Connection& c) {
  std::string got;
  char buf[512];
  while (got.find("\r\n") == std::string::npos) got.append(buf, c.read_some(buf, sizeof buf));
  return got.substr(0, got.find("\r\n"));
}

template <class F>
NetError expect_net_error(F&& f) {
  try {
    f();
  } catch (const NetError& e) {
    return e;
  }
  ADD_FAILURE() << "no NetError raised";
  return NetError(NetFailure::io, "");
}

}  // namespace

TEST(Tls, FailuresToOpenKeepTheWordingOfTheirCause) {
  NetError unknown = expect_net_error([] { Connection::open("nonexistent.invalid", 143, 5s); });
  EXPECT_EQ(unknown.kind(), NetFailure::resolve);
  EXPECT_NE(std::string(unknown.what()).find("Name or service not known"), std::string::npos) << unknown.what();

  NetError refused = expect_net_error([] { Connection::open("127.0.0.1", testsupport::ScriptedServer::unused_port(), 5s); });
  EXPECT_EQ(refused.kind(), NetFailure::unreachable);
  EXPECT_NE(std::string(refused.what()).find("Connection refused"), std::string::npos) << refused.what();
}

TEST(Tls, ReadTimesOutOnASilentServer) {
  testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& p) { p.stay_silent(); });
  Connection c = Connection::open("127.0.0.1", silent.port(), 300ms);
  char buf[16];
  NetError e = expect_net_error([&] { c.read_some(buf, sizeof buf); });
  EXPECT_EQ(e.kind(), NetFailure::timeout);
  EXPECT_NE(std::string(e.what()).find("connection timed out"), std::string::npos) << e.what();
}

TEST(Tls, HandshakeTimesOutOnASilentServer) {
  testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& p) { p.stay_silent(); });
  NetError e = expect_net_error([&] { Connection::open_tls("127.0.0.1", silent.port(), 300ms); });
  EXPECT_EQ(e.kind(), NetFailure::timeout);
  EXPECT_NE(std::string(e.what()).find("connection timed out"), std::string::npos) << e.what();
}

TEST(Tls, VerifiedAgainstTheSystemTrustStoreByNameAndAddress) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  for (const char* host : {"imap.example.com", "localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    Connection c = Connection::open_tls(host, 993);
    EXPECT_TRUE(c.is_tls());
    EXPECT_EQ(read_line(c).rfind("* OK", 0), 0u);
  }
}

TEST(Tls, CertificateNotCoveringTheNameIsRefused) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  NetError e = expect_net_error([] { Connection::open_tls("mismatch.example.com", 993); });
  EXPECT_EQ(e.kind(), NetFailure::tls);
  std::string what = e.what();
  EXPECT_NE(what.find("[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed"), std::string::npos) << what;
  EXPECT_NE(what.find("hostname mismatch"), std::string::npos) << what;
}

TEST(Tls, ClearTextAnswerToAHandshakeIsATlsFailure) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  NetError e = expect_net_error([] { Connection::open_tls("imap.example.com", 143); });
  EXPECT_EQ(e.kind(), NetFailure::tls);
  EXPECT_NE(std::string(e.what()).find("[SSL]"), std::string::npos) << e.what();
}

TEST(Tls, UpgradeInPlaceAfterStarttls) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Connection c = Connection::open("imap.example.com", 143);
  EXPECT_FALSE(c.is_tls());
  EXPECT_EQ(read_line(c).rfind("* OK", 0), 0u);
  std::string cmd = "a STARTTLS\r\n";
  c.write_all(cmd.data(), cmd.size());
  EXPECT_EQ(read_line(c).rfind("a OK", 0), 0u);
  c.start_tls();
  EXPECT_TRUE(c.is_tls());
  cmd = "b CAPABILITY\r\n";
  c.write_all(cmd.data(), cmd.size());
  std::string cap = read_line(c);
  EXPECT_EQ(cap.rfind("* CAPABILITY", 0), 0u) << cap;
  EXPECT_EQ(cap.find("STARTTLS"), std::string::npos) << "still offered over TLS: " << cap;
}

// The time-out bounds each step, not each read: a peer that sends a byte now and
// then runs out of it, one that sends a large answer steadily does not, and each
// command that follows a read starts afresh.
TEST(Tls, EachStepHasOneDeadline) {
  testsupport::ScriptedServer dripping([](testsupport::ScriptedPeer& p) { p.drip(std::string(100, 'x') + "\r\n", 100ms); });
  Connection slow = Connection::open("127.0.0.1", dripping.port(), 1s);
  NetError e = expect_net_error([&] { read_line(slow); });
  EXPECT_EQ(e.kind(), NetFailure::timeout) << e.what();

  // 128 KiB in pieces 200 ms apart: more than a second of waiting, earned by the data.
  testsupport::ScriptedServer steady([](testsupport::ScriptedPeer& p) {
    for (int i = 0; i < 16; ++i) {
      p.send(std::string(8192, 'y'));
      std::this_thread::sleep_for(200ms);
    }
    p.send("\r\n");
  });
  Connection bulk = Connection::open("127.0.0.1", steady.port(), 1s);
  EXPECT_EQ(read_line(bulk).size(), 16u * 8192u);

  // Three answers 600 ms late each, more than the time-out together: every command is a
  // step of its own.
  testsupport::ScriptedServer late([](testsupport::ScriptedPeer& p) {
    while (p.read_line()) {
      std::this_thread::sleep_for(600ms);
      p.send("ok\r\n");
    }
  });
  Connection c = Connection::open("127.0.0.1", late.port(), 1500ms);
  for (int i = 0; i < 3; ++i) {
    const std::string cmd = "a NOOP\r\n";
    c.write_all(cmd.data(), cmd.size());
    EXPECT_EQ(read_line(c), "ok");
  }

  // 4 MiB taken in at once, then no answer: the upload earned minutes for itself, none for
  // the silence after it.
  testsupport::ScriptedServer silent_after([](testsupport::ScriptedPeer& p) {
    while (auto line = p.read_line())
      if (*line == ".") break;
    p.stay_silent();
  });
  Connection upload = Connection::open("127.0.0.1", silent_after.port(), 500ms);
  std::string data;
  for (int i = 0; i < 4096; ++i) data += std::string(1022, 'z') + "\r\n";
  data += ".\r\n";
  upload.write_all(data.data(), data.size());
  const auto asked = std::chrono::steady_clock::now();
  e = expect_net_error([&] { read_line(upload); });
  EXPECT_EQ(e.kind(), NetFailure::timeout) << e.what();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}
