#include "mcp/mcp_state.h"

#include <algorithm>

namespace tamsolix::mcp {

McpState::McpState(std::filesystem::path data_dir, std::shared_ptr<store::DataState> data,
                   std::shared_ptr<approvals::ApprovalsState> approvals,
                   std::shared_ptr<jobs::SchedulerState> scheduler)
    : data_dir_(std::move(data_dir)),
      data_(std::move(data)),
      approvals_(std::move(approvals)),
      scheduler_(std::move(scheduler)) {}

std::uint16_t McpState::running_port() const {
  std::lock_guard lock(server_mu_);
  return server_ ? server_->port : 0;
}

std::optional<RunningServer> McpState::replace_server(RunningServer server) {
  std::lock_guard lock(server_mu_);
  std::optional<RunningServer> old = std::move(server_);
  server_ = std::move(server);
  return old;
}

std::optional<RunningServer> McpState::take_server() {
  std::lock_guard lock(server_mu_);
  std::optional<RunningServer> old = std::move(server_);
  server_.reset();
  return old;
}

void McpState::end_replaced_key_connections() {
  std::lock_guard lock(server_mu_);
  if (server_ && server_->shutdown) server_->shutdown->end_replaced_key_connections();
}

void McpState::add_session(const std::string& id, std::string client_name) {
  std::lock_guard lock(sessions_mu_);
  if (sessions_.size() >= kMaxSessions) sessions_.clear();
  sessions_[id] = std::move(client_name);
}

void McpState::remove_session(const std::string& id) {
  std::lock_guard lock(sessions_mu_);
  sessions_.erase(id);
}

void McpState::clear_sessions() {
  std::lock_guard lock(sessions_mu_);
  sessions_.clear();
}

std::optional<std::string> McpState::session_client(const std::string& id) const {
  std::lock_guard lock(sessions_mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> McpState::client_names() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(sessions_mu_);
    names.reserve(sessions_.size());
    for (const auto& [id, name] : sessions_) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::size_t McpState::session_count() const {
  std::lock_guard lock(sessions_mu_);
  return sessions_.size();
}

std::map<std::uint64_t, McpAsk> McpState::take_all_asks() {
  std::lock_guard lock(asks_mu_);
  std::map<std::uint64_t, McpAsk> taken;
  taken.swap(asks_);
  return taken;
}

void McpState::set_on_ask(AskCallback callback) {
  auto handle = callback ? std::make_shared<const AskCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(on_ask_mu_);
  on_ask_ = std::move(handle);
}

std::shared_ptr<const AskCallback> McpState::on_ask() const {
  std::lock_guard lock(on_ask_mu_);
  return on_ask_;
}

std::optional<std::string> McpState::start_error() const {
  std::lock_guard lock(error_mu_);
  return error_;
}

void McpState::set_start_error(std::optional<std::string> text) {
  std::lock_guard lock(error_mu_);
  error_ = std::move(text);
}

std::optional<std::string> McpState::key_error_copy() const {
  std::lock_guard lock(key_mu_);
  return key_error_;
}

}  // namespace tamsolix::mcp
