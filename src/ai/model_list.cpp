/*
 * Fetches a provider's model list with one GET and reduces the JSON answer to names. A stored
 * connection is resolved first and handed to list_models, which turns transport, status and parse
 * failures into AiError values before ids_of picks out the names. The provider's wire decides the
 * query string, whether prefixes are stripped and whether the names are sorted.
 */
#include "ai/model_list.h"

#include <algorithm>

#include "ai/ai_json.h"
#include "ai/completion.h"
#include "ai/wire.h"

namespace tamsolix::ai {
namespace {

std::vector<std::string> ids_of(const Json& data, bool strip_models_prefix) {
  std::vector<std::string> out;
  if (!data.is_array()) return out;
  for (const auto& element : data) {
    if (!element.is_object()) continue;
    auto id = string_at(element, "/id");
    if (!id) continue;
    std::string_view name = *id;
    if (strip_models_prefix) {
      while (name.starts_with("models/")) name.remove_prefix(7);
    }
    out.emplace_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::string> model_ids(const Json& data) { return ids_of(data, true); }

std::vector<std::string> anthropic_model_ids(const Json& data) { return ids_of(data, false); }

Result<std::vector<std::string>, AiError> list_models(const AiProvider& provider,
                                                      std::stop_token stop) {
  net::HttpRequest http;
  http.method = "GET";
  http.url =
      provider.base_url + (provider.wire == Wire::kAnthropic ? "/models?limit=100" : "/models");
  http.headers = auth_headers(provider);

  auto answer = ai_http_client(provider.timeout).send(http, stop);
  if (!answer) return fail(error_from_transport(answer.error()));
  // Checked before parsing, so an error status is reported from its code, retry delay and body
  // even when that body is not JSON.
  if (answer->status < 200 || answer->status > 299) {
    return fail(error_from_answer(static_cast<std::uint16_t>(answer->status),
                                  read_retry_after(*answer), answer->body));
  }
  auto root = parse_json(answer->body);
  if (!root) return fail(AiError::unreadable(std::move(root).error()));

  const Json* data = at_pointer(*root, "/data");
  // A "data" of the wrong type, such as an object, is treated like a missing one: success with no
  // names.
  if (!data || !data->is_array()) return std::vector<std::string>();
  if (provider.wire == Wire::kAnthropic) return anthropic_model_ids(*data);
  auto names = model_ids(*data);
  // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b, b and then a, b. Prefixes are already gone here, so "models/a" and "a" also merge.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<std::vector<std::string>, AiError> list_connection_models(store::DataState& data,
                                                                 std::int64_t connection_id,
                                                                 std::stop_token stop) {
  auto provider = load_ai_connection(data, connection_id);
  if (!provider) return fail(AiError::other(std::move(provider).error()));
  return list_models(*provider, stop);
}

}  // namespace tamsolix::ai
