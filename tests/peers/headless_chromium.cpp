#include "peers/headless_chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace tamsolix::peers {

HeadlessChromium::HeadlessChromium() {
  char tmpl[] = "/tmp/tamsolix-chromium-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

HeadlessChromium::~HeadlessChromium() {
  close();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void HeadlessChromium::close() {
  std::lock_guard lock(mu_);
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the browser runs in a process group of its own
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> HeadlessChromium::opened() const {
  std::lock_guard lock(mu_);
  return urls_;
}

Result<void> HeadlessChromium::open(std::string_view url) {
  close();
  std::lock_guard lock(mu_);
  urls_.emplace_back(url);
  std::filesystem::path profile = dir_ / ("profile-" + std::to_string(urls_.size()));
  std::vector<std::string> args = {
      "/usr/bin/chromium",
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--user-data-dir=" + profile.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--metrics-recording-only",
      "--no-proxy-server",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
      std::string(url)};
  // Without the browser the sign-in would wait out its full five minutes.
  if (::access(args[0].c_str(), X_OK) != 0)
    return fail(args[0] + " is missing: install Debian's chromium package to run this test");
  std::string log = (dir_ / "chromium.log").string();
  std::fflush(nullptr);
  // Everything the child needs is made before the fork: between fork and
  // exec it may not allocate (another thread may hold the allocator's lock).
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pid = ::fork();
  if (pid < 0) return fail("could not start chromium");
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  return ok();
}

}  // namespace tamsolix::peers
