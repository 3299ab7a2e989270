#pragma once

// The ntfy channel: pushes to an ntfy server, which the owner's phone receives
// through the ntfy app subscribed to a topic. It only announces (no email text,
// no buttons). Its settings are the newest connection of kind "ntfy": the
// server address in config_json, the topic as the keychain secret, since
// anyone who knows the topic can read the pushes. Every push reads them afresh.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "approvals/approvals_state.h"
#include "store/connections.h"
#include "store/data_state.h"

namespace tamsolix::notify {

struct NtfyConfig {
  std::string server;  // empty when config_json names none
  std::string topic;
};

// The whole time one push may take.
inline constexpr std::chrono::seconds kNtfyPushTimeLimit{20};

// None when ntfy is not set up; a store or keychain failure, or a missing
// topic, as its text.
Result<std::optional<NtfyConfig>> load_ntfy_config(store::DataState& data);
// The server address an "ntfy" connection's config_json names; empty when none.
std::string ntfy_server(const store::Connection& connection);

// POSTs `body` to <server>/<topic> with the headers Title and Tags. True when
// the server took it, false (without any traffic) when ntfy is not set up.
// Failure texts never name the address: it holds the topic.
Result<bool> send_ntfy_push(store::DataState& data, std::string_view title, std::string_view body,
                            std::stop_token stop = {});

class NtfyNotifier : public approvals::Notifier {
 public:
  explicit NtfyNotifier(std::shared_ptr<store::DataState> data) : data_(std::move(data)) {}

  store::DataState& data() const { return *data_; }

  std::string name() const override { return "ntfy"; }
  // Keeps the value true when the push went out.
  Result<std::optional<Json>> notify_new(const approvals::ApprovalItem& item,
                                         std::string_view job_name, std::stop_token stop) override;
  // Nothing to update: a push cannot be changed once sent.
  Result<void> notify_decided(const approvals::ApprovalItem& item, std::stop_token stop) override;
  // Pushes only the summary; the digest's full text stays in the window.
  Result<bool> send_digest(std::string_view title, std::string_view text, std::string_view summary,
                           std::stop_token stop) override;

 private:
  const std::shared_ptr<store::DataState> data_;
};

}  // namespace tamsolix::notify
