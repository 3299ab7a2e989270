#include "peers/tls_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "peers/http_peer.h"

namespace tamsolix::peers {
namespace {

bool can_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::uint16_t free_port() {
  HttpPeer probe;  // binds port 0, closes it again
  return probe.port();
}

}  // namespace

const std::filesystem::path& test_ca_dir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tamsolix-ca-" + std::to_string(::getpid()));
    const char* source = std::getenv("TAMSOLIX_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/peers/make_test_ca.sh";
    if (std::system((script + " " + d.string()).c_str()) != 0)
      throw std::runtime_error("make_test_ca.sh failed");
    // Kept apart from `dir`, which is gone by the time exit handlers run.
    static const auto* leaked = new std::filesystem::path(d);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*leaked, ignored);
    });
    return d;
  }();
  return dir;
}

TlsPeer::TlsPeer(const std::string& cert) {
  auto dir = test_ca_dir();
  // Another process may take the port between the probe and the start: retry.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_port();
    std::fflush(nullptr);  // or the child writes the parent's buffered output again
    // Made before the fork: between fork and exec the child may not allocate.
    std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::string crt = (dir / (cert + ".crt")).string();
    std::string key = (dir / (cert + ".key")).string();
    int pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
               "-cert", crt.c_str(), "-key", key.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (can_connect(port_)) {
        pid_ = pid;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ < 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) throw std::runtime_error("openssl s_server did not start");
}

TlsPeer::~TlsPeer() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tamsolix::peers
