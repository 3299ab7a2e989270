/*
 * Runs the Python mail server as a child process and talks to it mostly through files in a
 * temporary directory. The constructor turns the options into arguments, forks, and waits on a
 * pipe for the line that carries the port. After that set_control() writes a file for the script,
 * while messages() and commands() read what it has left there, afresh on each call. The destructor
 * ends the child before it deletes the directory.
 */
#include "peers/smtp_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "peers/tls_peer.h"

namespace tamsolix::peers {
namespace {

// A file that cannot be opened reads as "", so commands() is empty while there is no log.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path make_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamsolix-smtp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

SmtpPeer::SmtpPeer(SmtpPeerOptions options) : dir_(make_dir()) {
  const char* source = std::getenv("TAMSOLIX_SOURCE_DIR");
  std::string script = std::string(source ? source : ".") + "/tests/peers/smtp_peer.py";
  std::vector<std::string> args = {
      "/usr/bin/python3", script,       "--out",
      dir_.string(),      "--user",     options.user + ":" + options.password,
      "--mechs",          options.mechs};
  if (!options.token.empty()) args.insert(args.end(), {"--token", options.token});
  if (options.security != SmtpSecurity::kPlain) {
    const auto& ca = test_ca_dir();
    args.push_back(options.security == SmtpSecurity::kStarttls ? "--starttls" : "--implicit-tls");
    args.insert(args.end(), {"--cert", (ca / (options.cert + ".crt")).string(), "--key",
                             (ca / (options.cert + ".key")).string()});
  }
  if (options.require_starttls) args.push_back("--require-starttls");

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // or the child writes the parent's buffered output again
  // Made before the fork: between fork and exec the child may not allocate.
  std::string err_path = (dir_ / "stderr.txt").string();
  // These pointers reach into the strings of args, so args must not change from here on. execv
  // needs the closing null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // "READY <port>" once it listens; EOF when it died first.
  std::string line;
  // The parent has closed its own write end above; with it open, a child that died early would
  // never show as EOF and this loop would hang.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  pid_ = pid;
  // The destructor does not run when a constructor throws, so the child is killed and reaped here.
  if (line.rfind("READY ", 0) != 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("smtp_peer.py did not start: " + slurp(dir_ / "stderr.txt"));
  }
  // "READY 40123" gives 40123: the prefix is six characters long.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
}

SmtpPeer::~SmtpPeer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Allows 100 rounds of 20 ms, about two seconds, for a normal end before SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20000);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SmtpPeer::set_control(const Json& control) const {
  // Written under another name and then renamed, so the script sees the old control file or the
  // new one, never half of it. The temporary stream closes at the end of its statement, which
  // flushes the text before the rename.
  auto tmp = dir_ / "control.json.tmp";
  std::ofstream(tmp) << control.dump();
  std::filesystem::rename(tmp, dir_ / "control.json");
}

std::vector<CapturedMail> SmtpPeer::messages() const {
  std::vector<std::filesystem::path> metas;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    auto name = e.path().filename().string();
    // The leading digit tells a message's metadata from control.json in the same directory.
    if (e.path().extension() == ".json" && !name.empty() && name[0] >= '0' && name[0] <= '9')
      metas.push_back(e.path());
  }
  // Directory iteration has no set order; this sorts by name as text.
  std::sort(metas.begin(), metas.end());
  std::vector<CapturedMail> out;
  for (const auto& meta : metas) {
    auto eml = meta;
    eml.replace_extension(".eml");
    out.push_back({slurp(eml), Json::parse(slurp(meta))});
  }
  return out;
}

std::vector<std::string> SmtpPeer::commands() const {
  std::vector<std::string> lines;
  std::istringstream in(slurp(dir_ / "commands.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int SmtpPeer::connections() const {
  auto lines = commands();
  // Counts only lines that are exactly "CONNECT".
  return static_cast<int>(std::count(lines.begin(), lines.end(), "CONNECT"));
}

}  // namespace tamsolix::peers
