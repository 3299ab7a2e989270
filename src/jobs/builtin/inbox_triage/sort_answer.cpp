#include "jobs/builtin/inbox_triage/sort_answer.h"

#include <set>

#include "jobs/builtin/inbox_triage/texts.h"
#include "util/json.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

std::optional<std::uint64_t> read_id(const Json& v) {
  // Floats never pass, not even 1.0: the id names a position.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<Bucket> read_bucket(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& word = v.get_ref<const std::string&>();
  for (Bucket b : {Bucket::kNeedsYou, Bucket::kWorthKnowing, Bucket::kHandled}) {
    if (word == bucket_word(b)) return b;
  }
  return std::nullopt;
}

std::optional<SortAnswer> read_element(const Json& element) {
  const Json* id = nullptr;
  const Json* bucket = nullptr;
  const Json* reply = nullptr;
  const Json* reason = nullptr;
  if (element.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = element.find(key);
      return it == element.end() ? nullptr : &*it;
    };
    id = find("id");
    bucket = find("bucket");
    reply = find("reply");
    reason = find("reason");
  } else if (element.is_array()) {
    if (element.size() < 2 || element.size() > 4) return std::nullopt;
    id = &element[0];
    bucket = &element[1];
    if (element.size() > 2) reply = &element[2];
    if (element.size() > 3) reason = &element[3];
  } else {
    return std::nullopt;
  }
  if (!id || !bucket) return std::nullopt;
  SortAnswer answer;
  auto id_value = read_id(*id);
  auto bucket_value = read_bucket(*bucket);
  if (!id_value || !bucket_value) return std::nullopt;
  answer.id = *id_value;
  answer.bucket = *bucket_value;
  if (reply) {
    if (!reply->is_boolean()) return std::nullopt;
    answer.reply = reply->get<bool>();
  }
  if (reason) {
    if (!reason->is_string()) return std::nullopt;
    answer.reason = reason->get<std::string>();
  }
  return answer;
}

}  // namespace

std::optional<std::vector<SortAnswer>> read_sort_answer(std::string_view text) {
  std::size_t open = text.find('[');
  std::size_t close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close)
    return std::nullopt;
  std::string_view slice = text.substr(open, close - open + 1);

  // The parser keeps the last of two equal keys; the callback notes which
  // element held a repeated key, so that element can be refused. Depth 1 is
  // an element of the array, depth 2 a key of an element that is an object.
  std::vector<bool> repeated_key;
  std::set<std::string> keys;
  auto callback = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (depth == 1 &&
        (event == Event::object_start || event == Event::array_start || event == Event::value)) {
      repeated_key.push_back(false);
      keys.clear();
    } else if (depth == 2 && event == Event::key && !repeated_key.empty()) {
      if (!keys.insert(parsed.get<std::string>()).second) repeated_key.back() = true;
    }
    return true;
  };
  Json array = Json::parse(slice.begin(), slice.end(), callback, /*allow_exceptions=*/false);
  if (array.is_discarded() || !array.is_array()) return std::nullopt;

  std::vector<SortAnswer> answers;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i < repeated_key.size() && repeated_key[i]) continue;
    if (auto answer = read_element(array[i])) answers.push_back(std::move(*answer));
  }
  return answers;
}

SortResult lookup_sort_answer(const std::optional<std::vector<SortAnswer>>& answers,
                              std::uint64_t id) {
  if (answers) {
    for (const auto& answer : *answers) {
      if (answer.id != id) continue;
      SortResult result;
      result.bucket = answer.bucket;
      result.wants_reply = answer.bucket == Bucket::kNeedsYou && answer.reply;
      auto words = util::split_unicode_space(answer.reason);
      for (std::size_t i = 0; i < words.size() && i < kReasonWords; ++i) {
        if (i) result.reason += ' ';
        result.reason += words[i];
      }
      return result;
    }
  }
  return SortResult{Bucket::kNeedsYou, false, std::string(kUnreadableAnswerReason)};
}

}  // namespace tamsolix::jobs::triage
