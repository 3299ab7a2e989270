/*
 * Runs a node script as a child process and polls it until it ends or its limit passes. The
 * caller's tick runs on the calling thread between polls, so a slow tick also delays the check of
 * the limit. The result carries the time taken and, for a child that ended by itself, its exit
 * code.
 */
#include "ui_e2e/page_scenario.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <thread>
#include <vector>

extern char** environ;

namespace tamsolix::ui_e2e {

ScenarioResult run_page_scenario(const std::string& name, const std::string& url, const Json& details,
                                 std::chrono::seconds limit, const std::function<void()>& tick) {
  const std::string script = std::string(TAMSOLIX_SOURCE_DIR) + "/ui/tests/e2e/" + name + ".mjs";
  const std::string json = details.dump();
  // Passed as separate arguments without a shell, so the JSON needs no quoting.
  std::vector<std::string> args = {"node", script, url, json};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A group of its own, so that a scenario killed at its limit takes its
  // chromium with it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, which is why the kill below can aim at
  // -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // Empties our output buffers first, so that earlier text comes before what the child prints to
  // the same place.
  std::fflush(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "node", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  ScenarioResult result;
  if (spawned != 0) return result;

  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > limit) {
      ::kill(-pid, SIGKILL);
      // After SIGKILL this wait is short, and it reaps the child, which would otherwise stay a
      // zombie.
      waitpid(pid, &status, 0);
      result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::fprintf(stderr, "scenario %s killed after %lld s\n", name.c_str(),
                   static_cast<long long>(limit.count()));
      return result;
    }
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  result.took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("scenario %s: exit %d after %.1f s\n", name.c_str(), result.exit_code,
              static_cast<double>(result.took.count()) / 1000.0);
  return result;
}

}  // namespace tamsolix::ui_e2e
