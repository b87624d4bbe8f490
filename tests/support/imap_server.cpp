#include "support/imap_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

constexpr const char* kState = "/var/lib/tavirel-test/imap";

std::string base64(std::string_view s) {
  std::vector<unsigned char> out(4 * ((s.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

bool port_open(const char* ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool imap_server_running() {
  static const bool running = [] {
    std::string users = std::string(kState) + "/users.d";
    return ::access(users.c_str(), W_OK) == 0 && port_open("127.0.0.1", 143) && port_open("127.0.0.1", 993) &&
           port_open("127.0.0.2", 143);
  }();
  return running;
}

bool no_tls_listener_running() { return port_open("127.0.0.3", 143); }

std::string add_imap_user(std::string_view password, std::string_view hint) {
  static std::atomic<int> counter{0};
  // The pid alone repeats across runs against the same server (the ASan and the TSan suite
  // run one after the other), and a reused name would find the earlier run's mail; a token
  // drawn once per process keeps the names apart.
  static const std::string token = [] {
    std::random_device rd;
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    return std::string(buf);
  }();
  std::string name = "t" + std::to_string(::getpid()) + token + "-" + std::to_string(++counter) + "-";
  for (char c : hint)
    if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string email = name + "@example.com";
  set_imap_password(email, password);
  return email;
}

void set_imap_password(const std::string& email, std::string_view password) {
  const std::string line = email + ":{PLAIN.b64}" + base64(password) + "\n";
  // One file per user, complete before it gets its name.
  const std::string dir = std::string(kState) + "/users.d/";
  const std::string tmp = dir + ".new." + email;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp);
  ssize_t n = ::write(fd, line.data(), line.size());
  ::fchmod(fd, 0644);
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size()) || ::rename(tmp.c_str(), (dir + email).c_str()) != 0)
    throw std::runtime_error("cannot write " + dir + email);
}

std::string imap_maildir(const std::string& email) {
  std::ifstream in(std::string(kState) + "/mailroot");
  std::string root;
  std::getline(in, root);
  auto at = email.find('@');
  return root + "/" + email.substr(at + 1) + "/" + email.substr(0, at);
}

}  // namespace testsupport
