#pragma once

// A TLS web server on 127.0.0.1 for tests of certificate checks: it runs
// `openssl s_server -www` with a certificate made by make_test_ca.sh.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tamsolix::peers {

// The certificates of make_test_ca.sh, made once per test process.
const std::filesystem::path& test_ca_dir();

class TlsPeer {
 public:
  // `cert` is a name from make_test_ca.sh: "server", "wrong" or "self".
  explicit TlsPeer(const std::string& cert);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tamsolix::peers
