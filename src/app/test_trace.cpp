#include "app/test_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tamsolix::app {
namespace {

struct TraceFile {
  std::mutex mu;
  std::FILE* file = nullptr;  // GUARDED_BY(mu)
};

TraceFile& trace_file() {
  // Never destroyed: tasks may trace while the process ends.
  static TraceFile* t = [] {
    auto* f = new TraceFile;
    if (const char* path = std::getenv("TAMSOLIX_TEST_TRACE"); path && *path) {
      f->file = std::fopen(path, "a");
    }
    return f;
  }();
  return *t;
}

}  // namespace

bool trace_enabled() { return trace_file().file != nullptr; }

void trace(std::string_view kind, std::string_view detail) {
  auto& t = trace_file();
  if (!t.file) return;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string line = std::to_string(micros) + " " + std::string(kind);
  if (!detail.empty()) line += " " + std::string(detail);
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  line += "\n";
  std::lock_guard lock(t.mu);
  std::fwrite(line.data(), 1, line.size(), t.file);
  std::fflush(t.file);
}

}  // namespace tamsolix::app
