#pragma once

// Test doubles for the approvals hub: a Sender and a Notifier whose answers a
// test scripts and whose calls it can inspect, and helpers that insert job
// and item rows with SQL (the job engine writes them in the program).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approvals_state.h"
#include "store/data_state.h"

namespace tamsolix::testing {

// A row in `jobs` (items reference it); nothing happens when it exists.
void insert_job(store::DataState& data, std::string_view job_id);

struct NewItem {
  std::string job_id = "inbox-triage";
  std::string kind = "email";
  std::optional<std::string> to_addr = "ann@example.com";
  std::optional<std::string> subject = "Re: your order";
  std::optional<std::string> body = "Thanks, it ships today.";
  std::optional<std::string> stage_key = std::nullopt;
  std::string status = "pending";
  bool dry_run = false;
};

// Inserts the item (and its job when missing); its id.
std::int64_t insert_item(store::DataState& data, const NewItem& item = {});

// One column of one item, as text (NULL gives none).
std::optional<std::string> item_column(store::DataState& data, std::int64_t id,
                                       std::string_view column);

// The log lines as "level source: message".
std::vector<std::string> log_lines(store::DataState& data);

// Opens and closes like a door: while closed, callers of wait() block until it
// opens or the limit passes.
class Gate {
 public:
  void close();
  void open();
  // False when the limit passed with the gate still closed.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

class TestSender : public approvals::Sender {
 public:
  Result<std::optional<std::string>> send(const approvals::ApprovalItem& item,
                                          std::stop_token stop) override;

  // What send answers: a message id (by default "<sent-N@test>"), none, or an error.
  void answer_message_id(std::optional<std::string> id);
  void answer_error(std::string text);
  // While closed, send waits ("nothing for a while") after being called.
  Gate gate;
  // Runs inside send, before its answer.
  std::function<void(const approvals::ApprovalItem&)> during_send;

  std::vector<approvals::ApprovalItem> calls() const;
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<approvals::ApprovalItem> calls_;
  std::optional<std::string> error_;
  bool custom_id_ = false;
  std::optional<std::string> message_id_;
};

class TestNotifier : public approvals::Notifier {
 public:
  explicit TestNotifier(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }
  Result<std::optional<Json>> notify_new(const approvals::ApprovalItem& item,
                                         std::string_view job_name, std::stop_token stop) override;
  Result<void> notify_decided(const approvals::ApprovalItem& item, std::stop_token stop) override;
  Result<void> notify_changed(const approvals::ApprovalItem& item, std::stop_token stop) override;
  Result<bool> send_digest(std::string_view title, std::string_view text, std::string_view summary,
                           std::stop_token stop) override;

  // Scripted answers of notify_new: a value to keep (none: nothing kept) or an error.
  void keep(std::optional<Json> value);
  void fail_new(std::string text);
  void fail_decided(std::string text);
  // While closed, notify_new waits after being called (a slow channel).
  Gate new_gate;

  struct NewCall {
    approvals::ApprovalItem item;
    std::string job_name;
  };
  std::vector<NewCall> new_calls() const;
  std::vector<approvals::ApprovalItem> decided_calls() const;
  std::vector<approvals::ApprovalItem> changed_calls() const;
  bool wait_for_changed_calls(std::size_t n,
                              std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for_new_calls(std::size_t n,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Json> keep_;
  std::string new_error_;
  std::string decided_error_;
  std::vector<NewCall> new_calls_;
  std::vector<approvals::ApprovalItem> decided_calls_;
  std::vector<approvals::ApprovalItem> changed_calls_;
};

}  // namespace tamsolix::testing
