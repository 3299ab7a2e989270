/*
 * Sends notices as HTTP POSTs to a topic on a configured server. Each push loads the newest "ntfy"
 * connection and its secret again, so a changed setting applies from the next push. With no such
 * connection a push reports false, which is not an error; a failed load, request or status is.
 */
#include "notify/ntfy.h"

#include "net/http_client.h"
#include "notify/texts.h"
#include "store/connections.h"
#include "util/text.h"

namespace tamsolix::notify {
namespace {

std::string server_of(const std::string& config_json) {
  // Parsing without exceptions gives a discarded value for bad JSON, which is no object, so it
  // yields an empty server like a missing or non-string field does.
  Json config = Json::parse(config_json, nullptr, false);
  if (!config.is_object()) return {};
  auto it = config.find("server");
  if (it == config.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

Result<std::optional<NtfyConfig>> load_ntfy_config(store::DataState& data) {
  TRY(newest, store::newest_connection(data, "ntfy"));
  if (!newest) return std::optional<NtfyConfig>();
  std::string server = server_of(newest->config_json);
  TRY(topic, store::read_connection_secret(data, newest->id));
  // A connection without its topic is an error, unlike having no connection at all.
  if (!topic) return fail(std::string(texts::kNtfyTopicMissing));
  return std::optional(NtfyConfig{std::move(server), std::move(*topic)});
}

std::string ntfy_server(const store::Connection& connection) {
  return server_of(connection.config_json);
}

Result<bool> send_ntfy_push(store::DataState& data, std::string_view title, std::string_view body,
                            std::stop_token stop) {
  TRY(config, load_ntfy_config(data));
  if (!config) return false;
  // A client of its own: the time limit and nothing else, so no user agent.
  net::HttpClient client = net::HttpClientBuilder{}.with_timeout(kNtfyPushTimeLimit).build();
  net::HttpRequest request;
  request.method = "POST";
  request.url = config->server + "/" + config->topic;
  request.headers = {{"Title", std::string(title)},
                     {"Tags", "inbox_tray"},
                     {"Content-Type", "text/plain; charset=utf-8"}};
  request.body = std::string(body);
  auto response = client.send(request, stop);
  if (!response) {
    return fail(util::format_text(texts::kNtfyUnreachable, {response.error().text}));
  }
  // Any 2xx passes, so 204 is a success and 404 a failure that carries its number.
  if (response->status < 200 || response->status > 299) {
    return fail(util::format_text(texts::kNtfyHttpStatus, {std::to_string(response->status)}));
  }
  return true;
}

Result<std::optional<Json>> NtfyNotifier::notify_new(const approvals::ApprovalItem& item,
                                                     std::string_view job_name,
                                                     std::stop_token stop) {
  std::string title = util::format_text(texts::kNtfyTitle, {job_name});
  std::string body =
      util::format_text(texts::kNtfyNewItem, {item.subject ? *item.subject : item.kind});
  TRY(pushed, send_ntfy_push(*data_, title, body, stop));
  // Empty tells the caller that nothing was sent; a JSON true stands for a delivered push.
  if (!pushed) return std::optional<Json>();
  return std::optional<Json>(Json(true));
}

// Decisions send no push, so this succeeds at once.
Result<void> NtfyNotifier::notify_decided(const approvals::ApprovalItem&, std::stop_token) {
  return ok();
}

// The summary becomes the message body; the second argument is not used.
Result<bool> NtfyNotifier::send_digest(std::string_view title, std::string_view,
                                       std::string_view summary, std::stop_token stop) {
  return send_ntfy_push(*data_, util::format_text(texts::kNtfyTitle, {title}), summary, stop);
}

}  // namespace tamsolix::notify
