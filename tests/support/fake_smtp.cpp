#include "support/fake_smtp.h"

#include <algorithm>
#include <cctype>

namespace testsupport {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The address between the angle brackets of "RCPT TO:<a@b>".
std::string path_of(const std::string& line) {
  auto lt = line.find('<'), gt = line.rfind('>');
  if (lt == std::string::npos || gt == std::string::npos || gt < lt) return {};
  return line.substr(lt + 1, gt - lt - 1);
}

}  // namespace

ScriptedServer::Script fake_smtp(FakeSmtp config) {
  return [config](ScriptedPeer& peer) {
    if (config.silent) {
      peer.stay_silent();
      return;
    }
    // Sends a reply, dripped when it is the one named; false once the client has gone.
    auto say = [&](const std::string& at, const std::string& reply) {
      if (config.drip_at != at) {
        peer.send(reply);
        return true;
      }
      return peer.drip(reply, config.drip_every);
    };
    if (!say("greeting", config.greeting + "\r\n")) return;
    bool ehlo_done = false;
    int rcpt_ok = 0;
    while (auto line = peer.read_line()) {
      if (config.silent_after_ehlo && ehlo_done) {
        peer.stay_silent();
        return;
      }
      std::string verb = upper(line->substr(0, line->find_first_of(" :")));
      if (verb == "EHLO") {
        std::string reply = "250";
        reply += config.extensions.empty() ? " " : "-";
        reply += "fake.example.com\r\n";
        for (std::size_t i = 0; i < config.extensions.size(); ++i)
          reply += std::string("250") + (i + 1 == config.extensions.size() ? " " : "-") + config.extensions[i] + "\r\n";
        if (!say("EHLO", reply)) return;
        ehlo_done = true;
      } else if (verb == "STARTTLS") {
        peer.send(config.starttls_answer + "\r\n" + config.after_starttls);
        if (config.starttls_answer.rfind("220", 0) == 0) {
          if (config.starttls_works && peer.start_tls()) continue;
          peer.stay_silent();
          return;
        }
      } else if (verb == "AUTH") {
        std::string mech = upper(line->size() > 5 ? line->substr(5, line->find(' ', 5) - 5) : "");
        std::string sent = *line;
        if (mech == "LOGIN") {
          peer.send("334 VXNlcm5hbWU6\r\n");
          auto user = peer.read_line();
          if (!user) return;
          peer.send("334 UGFzc3dvcmQ6\r\n");
          auto password = peer.read_line();
          if (!password) return;
          sent += " " + *user + " " + *password;
        }
        if (config.accept_auth)
          peer.send("235 2.7.0 Authentication successful\r\n");
        else if (config.echo_auth)
          peer.send("535 5.7.8 Error: authentication failed: " + sent + "\r\n");
        else
          peer.send("535 5.7.8 Error: authentication failed: bad credentials\r\n");
      } else if (verb == "MAIL") {
        rcpt_ok = 0;
        peer.send("250 2.1.0 Ok\r\n");
      } else if (verb == "RCPT") {
        std::string addr = path_of(*line);
        if (std::find(config.refused_recipients.begin(), config.refused_recipients.end(), addr) !=
            config.refused_recipients.end()) {
          peer.send("550 5.1.1 <" + addr + ">: Recipient address rejected: User unknown\r\n");
        } else {
          ++rcpt_ok;
          peer.send("250 2.1.5 Ok\r\n");
        }
      } else if (verb == "DATA") {
        if (rcpt_ok == 0) {
          peer.send("554 5.5.1 Error: no valid recipients\r\n");
          continue;
        }
        peer.send(config.data_command_answer + "\r\n");
        if (config.data_command_answer.rfind("354", 0) != 0) continue;
        while (auto data = peer.read_line()) {
          if (*data == ".") break;
        }
        if (config.after_dot == FakeSmtp::AfterDot::hang_up) return;
        if (config.after_dot == FakeSmtp::AfterDot::silence) {
          peer.stay_silent();
          return;
        }
        if (!say(".", config.data_answer + "\r\n")) return;
      } else if (verb == "RSET" || verb == "NOOP") {
        peer.send("250 2.0.0 Ok\r\n");
      } else if (verb == "QUIT") {
        peer.send("221 2.0.0 Bye\r\n");
        return;
      } else {
        peer.send("502 5.5.2 Error: command not recognized\r\n");
      }
    }
  };
}

std::string smtp_data(const std::string& received, int n) {
  std::size_t pos = 0;
  for (int i = 0; i <= n; ++i) {
    pos = received.find("\r\nDATA\r\n", pos == 0 ? 0 : pos + 1);
    if (pos == std::string::npos) return {};
  }
  std::size_t start = pos + 8;
  std::size_t end = received.find("\r\n.\r\n", start - 2);
  if (end == std::string::npos) return {};
  std::string raw = received.substr(start, end + 2 - start);
  // Undo dot-stuffing: a line that begins with ".." was sent for one beginning with ".".
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t nl = raw.find("\r\n", i);
    std::size_t stop = nl == std::string::npos ? raw.size() : nl + 2;
    std::string line = raw.substr(i, stop - i);
    if (line.rfind("..", 0) == 0) line.erase(0, 1);
    out += line;
    i = stop;
  }
  return out;
}

}  // namespace testsupport
