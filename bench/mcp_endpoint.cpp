// Requests per second of "ping" over keep-alive connections against the
// connector's endpoint, and against a bare Beast server on the same machine
// that answers the same bytes without any checks (one thread per connection,
// as the endpoint serves them). Prints both figures and their ratio; the
// endpoint should keep at least 80% of the bare server. Beside them, each
// server's CPU time per request (the process's CPU time less that of the
// client threads), which the machine's load sways far less than throughput.
//
// The load generator: N clients, each a thread with one keep-alive connection
// sending request after request for a fixed time (bounded in time and count).

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp/connector_settings.h"
#include "mcp/mcp_state.h"
#include "mcp/server.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace tamsolix;

constexpr int kClients = 8;
constexpr auto kRunTime = std::chrono::seconds(3);
constexpr long kMaxRequestsPerClient = 2'000'000;
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kAnswer = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// The bare server: reads each request with Beast and answers the endpoint's
// bytes, with no test of path, Host, key or body.
class BareServer {
 public:
  BareServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~BareServer() {
    stopping_ = true;
    // Closing alone does not wake a blocked accept on Linux; shutting the
    // listening socket down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      tcp::socket socket(ioc_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      workers_.emplace_back([s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
  static void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      http::response<http::string_body> res;
      res.version(req.version());
      res.result(200);
      res.set("content-type", "application/json");
      res.set("content-length", std::to_string(kAnswer.size()));
      res.set("date", "Wed, 16 Dec 2026 09:00:00 GMT");
      res.body() = kAnswer;
      http::write(socket, res, ec);
      if (ec) return;
    }
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

std::int64_t cpu_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Figures {
  double per_second = 0;
  double server_cpu_us = 0;  // per request
};

// Completed requests per second with kClients keep-alive connections, and
// the server's CPU time per request.
Figures measure(std::uint16_t port, const std::string& key) {
  std::atomic<long> total{0};
  std::atomic<std::int64_t> client_cpu{0};
  std::atomic<bool> failed{false};
  auto deadline = std::chrono::steady_clock::now() + kRunTime;
  std::int64_t cpu_before = cpu_ns(CLOCK_PROCESS_CPUTIME_ID);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      asio::io_context ioc;
      tcp::socket socket(ioc);
      beast::error_code ec;
      socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      if (ec) return void(failed = true);
      http::request<http::string_body> req(http::verb::post, "/mcp", 11);
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
      req.set(http::field::authorization, "Bearer " + key);
      req.set(http::field::content_type, "application/json");
      req.body() = kPing;
      req.prepare_payload();
      beast::flat_buffer buffer;
      long done = 0;
      while (done < kMaxRequestsPerClient && std::chrono::steady_clock::now() < deadline) {
        http::write(socket, req, ec);
        http::response<http::string_body> res;
        if (!ec) http::read(socket, buffer, res, ec);
        if (ec || res.body() != kAnswer) return void(failed = true);
        ++done;
      }
      total += done;
      client_cpu += cpu_ns(CLOCK_THREAD_CPUTIME_ID);
    });
  }
  auto start = std::chrono::steady_clock::now();
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::int64_t process_cpu = cpu_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
  if (failed) std::fprintf(stderr, "a client failed\n");
  double requests = static_cast<double>(std::max<long>(total.load(), 1));
  return {static_cast<double>(total.load()) / seconds,
          static_cast<double>(process_cpu - client_cpu.load()) / requests / 1000.0};
}

}  // namespace

int main() {
  testing::TempDir dir;
  auto secrets = std::make_shared<testing::MemorySecretStore>();
  auto data = testing::open_test_data(dir.path(), secrets);
  auto state = std::make_shared<mcp::McpState>(dir.path(), data, nullptr, nullptr);
  (void)store::set_setting(*data, "mcp.port", "0");
  auto port = mcp::start_mcp_server(state);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().c_str());
    return 1;
  }
  std::string key = mcp::mcp_key(*state);
  BareServer bare;

  // A short warm-up of each, then the measured runs.
  Figures endpoint = measure(*port, key);
  Figures baseline = measure(bare.port(), key);
  endpoint = measure(*port, key);
  baseline = measure(bare.port(), key);
  std::printf("ping over keep-alive, %d clients, %lld s each\n", kClients,
              static_cast<long long>(kRunTime.count()));
  std::printf("  connector endpoint: %10.0f requests/s  %6.1f us server CPU per request\n",
              endpoint.per_second, endpoint.server_cpu_us);
  std::printf("  bare Beast server:  %10.0f requests/s  %6.1f us server CPU per request\n",
              baseline.per_second, baseline.server_cpu_us);
  std::printf("  ratio:              %10.2f (goal: at least 0.80)  %6.2f CPU per request\n",
              endpoint.per_second / baseline.per_second,
              endpoint.server_cpu_us / baseline.server_cpu_us);
  mcp::stop_mcp_server(*state);
  return 0;
}
