#pragma once

// Helpers for tests of commands: an application handle that records what
// commands ask of it, and a reply slot that keeps its one answer.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_registry.h"

namespace tamsolix::commands {

class FakeAppHandle : public AppHandle {
 public:
  explicit FakeAppHandle(std::filesystem::path data = "/tmp/fake-data") : data_(std::move(data)) {}

  Result<std::filesystem::path> app_data_dir() override {
    if (!data_error.empty()) return fail(data_error);
    return data_;
  }
  Result<std::filesystem::path> download_dir() override { return data_ / "Downloads"; }
  Result<std::filesystem::path> home_dir() override { return data_; }
  Result<void> open_url(std::string_view url) override {
    std::lock_guard lock(mu);
    opened.emplace_back(url);
    if (!open_error.empty()) return fail(open_error);
    return ok();
  }
  void show_main_window() override {
    std::lock_guard lock(mu);
    ++shown;
  }
  Result<void> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
    return ok();
  }
  void exit(int code) override { exit_code = code; }

  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, Json>> events;
  int shown = 0;
  std::optional<int> exit_code;
  std::string open_error;
  std::string data_error;

 private:
  std::filesystem::path data_;
};

// Keeps the answer; counts answers so a test can see "exactly once".
class CollectingReply : public ReplySlot {
 public:
  void resolve(Json value) override {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
    ++answers_;
    cv_.notify_all();
  }
  void reject(std::string text) override {
    std::lock_guard lock(mu_);
    error_ = std::move(text);
    ++answers_;
    cv_.notify_all();
  }
  // Waits for the answer (commands run as a task answer later).
  bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_ > 0; });
  }
  std::optional<Json> value() {
    std::lock_guard lock(mu_);
    return value_;
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mu_);
    return error_;
  }
  int answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Json> value_;
  std::optional<std::string> error_;
  int answers_ = 0;
};

}  // namespace tamsolix::commands
