/*
 * Runs a real Dovecot IMAP server in a temporary folder for tests. Construction writes the user
 * file and configuration, forks the server and waits for its greeting, then saves the initial
 * messages; a failure on the way cleans up and throws. With XOAUTH2, an HTTP peer in this process
 * answers the server's token checks from a table shared with accept_token. The other methods run
 * doveadm on the same configuration or read the server's log files. Stopping kills the whole
 * process group before the folder is removed.
 */
#include "peers/dovecot_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "net/trusted_roots.h"
#include "peers/http_peer.h"
#include "peers/tls_peer.h"
#include "support/test_support.h"

namespace tamsolix::peers {
namespace fs = std::filesystem;

// Shared between the peer, which adds tokens, and the introspection handler, which looks them up
// while requests are served, hence the lock.
struct DovecotTokens {
  std::mutex mu;
  std::map<std::string, std::string> tokens;  // GUARDED_BY(mu)
};

namespace {

// Owner of the mail files and the uid the static userdb returns. Both must agree, and it must not
// be below first_valid_uid (1000), or Dovecot refuses the login.
constexpr int kMailUid = 4242;

// Binding to port 0 lets the kernel choose. The port is free again after the close, so another
// process can take it before Dovecot binds it; start() therefore tries several times.
std::uint16_t free_port(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Ready means a connection gets the "* OK" greeting: imap-login accepts
// before authentication is up and holds the greeting back until then.
bool greets(const std::string& address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(port);
  // Limits the wait for the greeting to a second, so that a server that accepts but stays silent
  // cannot hang the start loop.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buf[4] = {};
    // MSG_WAITALL gathers the four bytes even if they arrive in pieces; a timeout or early close
    // gives fewer and counts as not ready.
    ok = ::recv(fd, buf, sizeof buf, MSG_WAITALL) == 4 && std::string(buf, 4) == "* OK";
  }
  ::close(fd);
  return ok;
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void chown_tree(const fs::path& root) {
  if (!fs::exists(root)) return;
  ::chown(root.c_str(), kMailUid, kMailUid);
  // The iterator does not yield the root itself, which is why it is changed separately. lchown
  // changes a link and not the file it points to.
  for (const auto& e : fs::recursive_directory_iterator(root))
    ::lchown(e.path().c_str(), kMailUid, kMailUid);
}

// Inside single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Reads to the end before pclose, so the command cannot block on a full pipe. Only standard output
// is captured; a caller that wants error texts in the exception adds 2>&1.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// Returns the value as sent, without percent-decoding, or an empty string if the field is absent.
// In "a=1&token=xyz" the first pair ends at 3, the search goes on at 4 and gives "xyz". The "=" in
// the comparison keeps "token" from matching "token_type".
std::string form_value(const std::string& body, const std::string& name) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(start, end - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

}  // namespace

void trust_test_ca() {
  static std::once_flag once;
  // The roots are added once per process, however many tests ask. If reading the certificate
  // throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    net::add_trusted_roots_for_testing(testing::read_bytes(test_ca_dir() / "ca.crt"));
  });
}

DovecotPeer::DovecotPeer(DovecotOptions options) : options_(std::move(options)) {
  // The process id separates parallel test processes, the clock value several peers within one.
  dir_ = fs::temp_directory_path() /
         ("tamsolix-dovecot-" + std::to_string(::getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir_);
  // Every folder above the data must be searchable by dovecot's own users.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // A constructor that throws gets no destructor call, so the process and the folder must be
  // cleaned up here.
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

DovecotPeer::~DovecotPeer() { stop(); }

void DovecotPeer::start() {
  const auto& o = options_;
  for (const char* sub : {"run", "state", "mail"}) fs::create_directories(dir_ / sub);
  std::string users;
  // One passwd-file line per user, such as ann:{PLAIN}pw:::::: with the remaining fields empty. A
  // colon in a name or password would shift the fields.
  for (const auto& [name, password] : o.users) users += name + ":{PLAIN}" + password + "::::::\n";
  write_file(dir_ / "users", users);
  // Dovecot writes raw logs only into a folder that already exists, and its imap process, running
  // as the mail user, must be able to write there.
  if (o.rawlog) {
    for (const auto& [name, pw] : o.users) fs::create_directories(dir_ / "rawlog" / name);
    chown_tree(dir_ / "rawlog");
  }
  chown_tree(dir_ / "mail");

  if (o.xoauth2) {
    auto table = std::make_shared<DovecotTokens>();
    tokens_ = table;
    // The handler holds its own reference to the table. An unknown token is still a 200 with
    // active false: that is how introspection reports an invalid token, while an error status
    // would mean that the check itself failed.
    introspection_ = std::make_unique<HttpPeer>([table](const PeerRequest& r) {
      std::string token = form_value(r.body, "token");
      std::lock_guard lock(table->mu);
      auto it = table->tokens.find(token);
      if (it == table->tokens.end()) return PeerResponse::json(200, R"({"active":false})");
      return PeerResponse::json(200,
                                R"({"active":true,"email":")" + it->second + R"("})");
    });
    write_file(dir_ / "oauth2.conf.ext",
               "introspection_mode = post\n"
               "introspection_url = " + introspection_->base_url() + "/introspect\n"
               "username_attribute = email\n"
               "active_attribute = active\n"
               "active_value = true\n");
  }

  std::string d = dir_.string();
  // Each attempt takes new ports and rewrites the whole configuration, since a port may be lost
  // between free_port and Dovecot's bind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port(o.address);
    // Port 0 turns the imaps listener off in Dovecot.
    tls_port_ = o.security == DovecotTls::kOn ? free_port(o.address) : 0;
    std::string conf;
    conf += "protocols = imap\nlisten = " + o.address + "\n";
    conf += "base_dir = " + d + "/run\nstate_dir = " + d + "/state\n";
    conf += "log_path = " + d + "/dovecot.log\ninfo_log_path = " + d + "/dovecot.log\n";
    if (o.security == DovecotTls::kOn) {
      fs::path ca = test_ca_dir();
      // The "<" makes Dovecot read the value from the named file; without it the path itself would
      // be taken as the certificate.
      conf += "ssl = yes\nssl_cert = <" + (ca / (o.cert + ".crt")).string() + "\n";
      conf += "ssl_key = <" + (ca / (o.cert + ".key")).string() + "\n";
      conf += "ssl_min_protocol = TLSv1.2\n";
    } else {
      conf += "ssl = no\n";
    }
    conf += std::string("disable_plaintext_auth = ") +
            (o.disable_plaintext_auth ? "yes" : "no") + "\n";
    conf += std::string("auth_mechanisms = plain login") +
            (o.xoauth2 ? " xoauth2 oauthbearer" : "") + "\n";
    // Without this, Dovecot holds back the answer to a failed login, which would slow down tests
    // of wrong passwords.
    conf += "auth_failure_delay = 0\nfirst_valid_uid = 1000\n";
    conf += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + d +
            "/users\n}\n";
    if (o.xoauth2)
      conf += "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + d +
              "/oauth2.conf.ext\n}\n";
    // Every user shares one uid; only the home folder, named after the user, keeps their mail
    // apart.
    conf += "userdb {\n  driver = static\n  args = uid=" + std::to_string(kMailUid) +
            " gid=" + std::to_string(kMailUid) + " home=" + d + "/mail/%u\n}\n";
    conf += "mail_location = maildir:~/Maildir\n";
    conf += "namespace inbox {\n  inbox = yes\n  separator = " + o.separator + "\n";
    for (const auto& m : o.mailboxes) {
      conf += "  mailbox \"" + m.name + "\" {\n";
      if (!m.special_use.empty()) conf += "    special_use = " + m.special_use + "\n";
      conf += "    auto = create\n  }\n";
    }
    conf += "}\n";
    // Mode 0 disables the penalty socket, so that repeated failed logins from the same address are
    // not delayed more and more.
    conf += "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n";
    conf += "service imap-login {\n  inet_listener imap {\n    address = " + o.address +
            "\n    port = " + std::to_string(port_) + "\n  }\n  inet_listener imaps {\n" +
            "    address = " + o.address + "\n    port = " + std::to_string(tls_port_) +
            "\n  }\n}\n";
    // Replaces the capability list that is announced; it does not switch the features themselves
    // on or off.
    if (o.capabilities) conf += "imap_capability = " + *o.capabilities + "\n";
    if (o.rawlog || o.max_connections) {
      conf += "protocol imap {\n";
      if (o.rawlog) conf += "  rawlog_dir = " + d + "/rawlog/%u\n";
      if (o.max_connections)
        conf += "  mail_max_userip_connections = " + std::to_string(*o.max_connections) + "\n";
      conf += "}\n";
    }
    write_file(dir_ / "dovecot.conf", conf);

    std::fflush(nullptr);
    // Made before the fork: between fork and exec the child may not allocate.
    std::string c = (dir_ / "dovecot.conf").string();
    int pid = ::fork();
    // The new session makes the child the leader of its own process group, which stop_process()
    // needs to kill the helpers too. -F keeps Dovecot in the foreground, so pid stays the master
    // process.
    if (pid == 0) {
      ::setsid();
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("dovecot", "dovecot", "-F", "-c", c.c_str(), nullptr);
      ::_exit(127);
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Already reaped, so the number may be reused; clearing it keeps stop_process() from
        // killing a stranger. The next attempt follows.
        pid_ = -1;
        break;
      }
      if (greets(o.address, port_)) {
        // Saved one by one, so that UIDs follow the order given.
        for (const auto& [user, raws] : o.inbox)
          for (const auto& raw : raws) save(user, "INBOX", raw);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Ends a server that ran for 15 seconds without greeting; after an early exit it does nothing.
    stop_process();
  }
  throw std::runtime_error("dovecot did not start: " + log());
}

void DovecotPeer::stop_process() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// The server goes first, so that it neither writes into the folder during removal nor asks a
// closed introspection peer. Removal errors are ignored because this runs in the destructor and
// while another exception is being handled. A second call is harmless.
void DovecotPeer::stop() {
  stop_process();
  introspection_.reset();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// Works while the server runs, since each check reads the table anew; a known token gets the new
// address. The email goes into the JSON answer unescaped, so it must hold no quotes or
// backslashes.
void DovecotPeer::accept_token(const std::string& token, const std::string& email) {
  if (!tokens_) throw std::logic_error("accept_token needs xoauth2");
  std::lock_guard lock(tokens_->mu);
  tokens_->tokens[token] = email;
}

// args reach the shell unchanged, which lets save() redirect input; callers must quote names with
// shell_quote. A failing doveadm throws with its output.
std::string DovecotPeer::doveadm(const std::string& args) {
  return run_capture("doveadm -c " + shell_quote((dir_ / "dovecot.conf").string()) + " " + args +
                     " 2>&1");
}

void DovecotPeer::save(const std::string& user, const std::string& mailbox,
                       const std::string& raw) {
  // Shared by all peers and atomic, so that concurrent saves never use the same file name.
  static std::atomic<int> seq{0};
  fs::path file = dir_ / ("msg-" + std::to_string(seq++) + ".eml");
  // The message goes through a file, so its bytes need no shell quoting. If doveadm throws, the
  // file stays until stop() removes the folder.
  write_file(file, raw);
  doveadm("save -u " + shell_quote(user) + " -m " + shell_quote(mailbox) + " < " +
          shell_quote(file.string()));
  fs::remove(file);
}

void DovecotPeer::create_folder(const std::string& user, const std::string& name) {
  doveadm("mailbox create -u " + shell_quote(user) + " " + shell_quote(name));
}

std::string DovecotPeer::folders(const std::string& user) {
  return doveadm("mailbox list -u " + shell_quote(user));
}

int DovecotPeer::count(const std::string& user, const std::string& mailbox) {
  std::string out = doveadm("-f flow mailbox status -u " + shell_quote(user) + " messages " +
                            shell_quote(mailbox));
  auto at = out.find("messages=");
  if (at == std::string::npos) throw std::runtime_error("doveadm mailbox status: " + out);
  // Flow format prints key=value pairs: for "messages=3" the digits start 9 characters after the
  // match, and stoi stops at the first character that is no digit.
  return std::stoi(out.substr(at + 9));
}

std::string DovecotPeer::rawlog_in(const std::string& user) const {
  std::string all;
  fs::path d = dir_ / "rawlog" / user;
  if (!fs::exists(d)) return all;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(d))
    if (e.path().extension() == ".in") files.push_back(e.path());
  // Directory order is unspecified; sorting by name makes the joined text the same on every call.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) all += testing::read_bytes(f);
  return all;
}

std::string DovecotPeer::log() const {
  std::error_code ec;
  // start() puts this text in its error, so a server that died before writing a log must give an
  // empty string here.
  if (!fs::exists(dir_ / "dovecot.log", ec)) return {};
  return testing::read_bytes(dir_ / "dovecot.log");
}

}  // namespace tamsolix::peers
