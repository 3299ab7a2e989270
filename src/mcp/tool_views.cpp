#include "mcp/tool_views.h"

#include <algorithm>

#include "mcp/texts.h"
#include "util/tag_look_alikes.h"
#include "util/text.h"

namespace tamsolix::mcp {

namespace {

// The words of the markers, and what stands for them in a look-alike that an
// outsider wrote.
constexpr std::string_view kMarkerWords[] = {"untrusted", "email", "text"};
constexpr std::string_view kQuotedMarker = "quoted-email-text";

Json text_value(std::string_view text) { return util::to_valid_utf8(text); }

Json optional_text(const std::optional<std::string>& text) {
  return text ? text_value(*text) : Json(nullptr);
}

Json wrapped_or_null(const std::optional<std::string>& text) {
  return text ? Json(wrap_untrusted(*text)) : Json(nullptr);
}

}  // namespace

Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(with_sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) out[key] = with_sorted_keys(value.at(key));
  return out;
}

std::string wrap_untrusted(std::string_view text) {
  std::string body = util::to_valid_utf8(text);
  const std::string_view close = texts::kUntrustedClose;
  // Deleting one marker can join its neighbours into a new one, so repeat
  // until a pass finds none.
  for (;;) {
    std::string next;
    next.reserve(body.size());
    std::size_t pos = 0;
    bool found = false;
    for (std::size_t hit; (hit = body.find(close, pos)) != std::string::npos;
         pos = hit + close.size()) {
      next.append(body, pos, hit - pos);
      found = true;
    }
    if (!found) break;
    next.append(body, pos, std::string::npos);
    body = std::move(next);
  }
  // What else a reader would take for a marker: "<//untrusted_email_text>",
  // "&lt;/untrusted_email_text&gt;", full-width brackets and the like.
  body = util::neutralise_tag_look_alikes(body, kMarkerWords, kQuotedMarker);
  std::string out;
  out.reserve(body.size() + texts::kUntrustedOpen.size() + close.size());
  out.append(texts::kUntrustedOpen).append(body).append(close);
  return out;
}

std::string cut_text(std::string_view text, std::size_t n) {
  if (util::count_chars(text) <= n) return std::string(text);
  return util::truncate_chars(text, n) + "\u2026";
}

Json job_list_json(std::vector<jobs::JobView> views) {
  Json out = Json::array();
  for (auto& view : views) {
    Json last = nullptr;
    if (view.last_run) {
      const auto& run = *view.last_run;
      last = Json::object({{"at", text_value(run.started_at)},
                           {"dryRun", run.dry_run},
                           {"error", optional_text(run.error)},
                           {"status", text_value(run.status)},
                           {"summary", optional_text(run.summary)}});
    }
    out.push_back(Json::object({{"description", text_value(view.description)},
                                {"id", text_value(view.id)},
                                {"lastRun", std::move(last)},
                                {"name", text_value(view.name)},
                                {"nextRunAt", optional_text(view.next_run_at)},
                                {"on", view.enabled},
                                {"running", view.running},
                                {"schedule", with_sorted_keys(view.schedule)},
                                {"trust", text_value(view.trust)}}));
  }
  return out;
}

Json run_list_json(const std::vector<jobs::RunRecord>& runs) {
  Json out = Json::array();
  for (const auto& run : runs) {
    out.push_back(Json::object({{"at", text_value(run.started_at)},
                                {"dryRun", run.dry_run},
                                {"error", optional_text(run.error)},
                                {"finished", optional_text(run.finished_at)},
                                {"proposals", run.proposals},
                                {"run", run.id},
                                {"status", text_value(run.status)},
                                {"summary", optional_text(run.summary)}}));
  }
  return out;
}

void drop_dry_run_items(std::vector<approvals::ApprovalItem>& items) {
  std::erase_if(items, [](const approvals::ApprovalItem& item) { return item.dry_run; });
}

Json approval_list_json(const std::vector<approvals::ApprovalItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json text = item.body ? Json(wrap_untrusted(cut_text(*item.body, 4000))) : Json(nullptr);
    out.push_back(Json::object({{"created", text_value(item.created_at)},
                                {"id", item.id},
                                {"job", text_value(item.job_id)},
                                {"status", text_value(item.status)},
                                {"subject", wrapped_or_null(item.subject)},
                                {"text", std::move(text)},
                                {"to", wrapped_or_null(item.to_addr)}}));
  }
  return out;
}

std::string indented_text(const Json& list) {
  // Every string is valid UTF-8 by now; replace is only the last guard so
  // that writing can never throw.
  return with_sorted_keys(list).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> check_job_id(jobs::SchedulerState& scheduler, const std::string& job) {
  auto views = jobs::job_views(scheduler);
  if (!views) return fail(views.error());
  for (const auto& view : *views)
    if (view.id == job) return view.name;
  return fail(util::format_text(texts::kNoSuchJob, {util::quote_start(job)}));
}

}  // namespace tamsolix::mcp
