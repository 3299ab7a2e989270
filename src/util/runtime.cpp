#include "util/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace tamsolix::util {

void spawn(std::string_view name, std::function<void()> fn) {
  std::thread([name = std::string(name), fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tamsolix: task %s ended with an error: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "tamsolix: task %s ended with an unknown error\n", name.c_str());
    }
  }).detach();
}

std::stop_source spawn_stoppable(std::string_view name, std::function<void(std::stop_token)> fn) {
  std::stop_source source;
  spawn(name, [fn = std::move(fn), token = source.get_token()] { fn(token); });
  return source;
}

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tamsolix::util
