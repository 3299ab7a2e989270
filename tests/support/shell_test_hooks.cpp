/*
 * Builds the shell's test hooks from two environment variables and installs them. A hook is set
 * only when its variable is non-empty and, for the trace, when its file opens. Trace calls from
 * several threads meet in one TraceFile, whose mutex keeps their lines whole.
 */
#include "support/shell_test_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "app/test_trace.h"

namespace tamsolix::testing {
namespace {

struct TraceFile {
  std::mutex mu;
  std::FILE* file = nullptr;  // GUARDED_BY(mu)
};

void write_line(TraceFile& t, std::string_view kind, std::string_view detail) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string line = std::to_string(micros) + " " + std::string(kind);
  if (!detail.empty()) line += " " + std::string(detail);
  // A line break would split one record in two, so the detail "a\nb" is written as "a b".
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += "\n";
  std::lock_guard lock(t.mu);
  std::fwrite(line.data(), 1, line.size(), t.file);
  // Flushed line by line, so that a program killed later loses none of the lines already traced.
  std::fflush(t.file);
}

}  // namespace

void install_shell_test_hooks_from_environment() {
  app::ShellTestHooks hooks;
  if (const char* path = std::getenv("TAMSOLIX_TEST_TRACE"); path && *path) {
    // Never destroyed: tasks may trace while the process ends.
    auto* t = new TraceFile;
    t->file = std::fopen(path, "a");
    if (t->file) {
      hooks.trace = [t](std::string_view kind, std::string_view detail) {
        write_line(*t, kind, detail);
      };
    }
  }
  if (const char* path = std::getenv("TAMSOLIX_TEST_SCRIPT"); path && *path) {
    // The path is copied, but the file is read at each call, so a changed script takes effect at
    // the next one.
    hooks.page_script = [file = std::string(path)] {
      std::ifstream in(file, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
  }
  app::install_shell_test_hooks(std::move(hooks));
}

}  // namespace tamsolix::testing
