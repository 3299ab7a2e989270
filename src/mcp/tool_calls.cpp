#include "mcp/tool_calls.h"

#include <algorithm>
#include <limits>

#include "approvals/announce.h"
#include "approvals/approval_store.h"
#include "approvals/approvals_state.h"
#include "approvals/decide.h"
#include "approvals/texts.h"
#include "jobs/job_store.h"
#include "jobs/job_views.h"
#include "jobs/run_now.h"
#include "mcp/asks.h"
#include "mcp/connector_settings.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "mcp/tool_views.h"
#include "store/data_state.h"
#include "util/text.h"

namespace tamsolix::mcp {

namespace {

constexpr std::int64_t kDefaultHistory = 10;
constexpr std::int64_t kMaxHistory = 20;
constexpr std::uint32_t kDigestDepth = 20;
constexpr std::size_t kApprovalsShown = 50;
constexpr std::size_t kSubjectInAsk = 80;
// The ask shows the whole new text, so that nothing the person has not seen
// can be approved later; a text longer than an ask shows is refused.
constexpr std::size_t kNewTextInAsk = 20000;

ToolOutcome answer(std::string text) { return {std::move(text), false}; }
ToolOutcome failed(std::string text) { return {std::move(text), true}; }

std::string recipient(const approvals::ApprovalItem& item) {
  return item.to_addr ? *item.to_addr : std::string("?");
}

ToolOutcome list_jobs(McpState& state) {
  auto views = jobs::job_views(*state.scheduler());
  if (!views) return failed(views.error());
  return answer(indented_text(job_list_json(std::move(*views))));
}

ToolOutcome get_job_history(McpState& state, const Json& args) {
  auto job = text_argument(args, "job");
  if (!job) return failed(std::string(texts::kGiveJob));
  auto name = check_job_id(*state.scheduler(), *job);
  if (!name) return failed(name.error());
  std::int64_t length = integer_argument(args, "limit").value_or(kDefaultHistory);
  length = std::clamp<std::int64_t>(length, 1, kMaxHistory);
  auto runs = jobs::list_runs(state.data(), *job, static_cast<std::uint32_t>(length));
  if (!runs) return failed(runs.error());
  return answer(indented_text(run_list_json(*runs)));
}

ToolOutcome list_approvals(McpState& state, const Json& args) {
  std::string status = text_argument(args, "status").value_or("pending");
  if (status != "pending" && status != "sent" && status != "rejected" && status != "expired")
    return failed(std::string(texts::kStatusChoices));
  auto items = approvals::list_approvals(state.data(), status, std::nullopt);
  if (!items) return failed(items.error());
  drop_dry_run_items(*items);
  if (items->size() > kApprovalsShown) items->resize(kApprovalsShown);
  return answer(indented_text(approval_list_json(*items)));
}

ToolOutcome get_digest(McpState& state, const Json& args) {
  auto job = text_argument(args, "job");
  if (!job) return failed(std::string(texts::kGiveJob));
  auto name = check_job_id(*state.scheduler(), *job);
  if (!name) return failed(name.error());
  auto runs = jobs::list_runs(state.data(), *job, kDigestDepth);
  if (!runs) return failed(runs.error());
  for (const auto& run : *runs) {
    auto digest = jobs::run_digest_text(state.data(), run.id);
    if (!digest) return failed(digest.error());
    if (!*digest) continue;
    std::string head = util::format_text(
        texts::kDigestHead,
        {run.started_at, run.status, run.dry_run ? texts::kDryRunMark : std::string_view()});
    return answer(head + "\n" + wrap_untrusted(**digest));
  }
  return answer(std::string(texts::kNoDigest));
}

ToolOutcome run_job(McpState& state, const Json& args, const std::string& client,
                    const AskOrigin& origin) {
  auto job = text_argument(args, "job");
  if (!job) return failed(std::string(texts::kGiveJob));
  auto name = check_job_id(*state.scheduler(), *job);
  if (!name) return failed(name.error());
  bool dry_run = true;
  if (auto it = args.find("dry_run"); it != args.end() && it->is_boolean())
    dry_run = it->get<bool>();
  if (!dry_run) {
    auto allowed = ask_person(state, client, std::string(texts::kToolRunJob),
                              util::format_text(texts::kRunSummary, {*name}), origin);
    if (!allowed) return failed(allowed.error());
  }
  auto started = jobs::run_now(*state.scheduler(), *job, dry_run);
  if (!started) return failed(started.error());
  return answer(util::format_text(texts::kRunStarted,
                                  {*name, dry_run ? texts::kAsDryRun : std::string_view()}));
}

ToolOutcome decide(McpState& state, const Json& args, const std::string& client,
                   const AskOrigin& origin, bool approve) {
  auto id = integer_argument(args, "id");
  if (!id) return failed(std::string(texts::kGiveItemId));
  auto item = load_waiting_item(state.data(), *id);
  if (!item) return failed(item.error());
  // Its mail may already have reached the recipient: only the window, where
  // that warning shows, approves it again (the decision refuses it as well,
  // should the mark come while the person is asked). Skip and edits stay.
  if (approve && item->handed_over) return failed(std::string(approvals::texts::kCheckInTheWindow));
  std::string summary = std::string(approve ? texts::kSendWord : texts::kSkipWord) + " to " +
                        recipient(*item) + subject_clause(item->subject).value_or("");
  auto allowed =
      ask_person(state, client, std::string(approve ? texts::kToolApprove : texts::kToolSkip),
                 std::move(summary), origin);
  if (!allowed) return failed(allowed.error());
  auto decided = approvals::decide_approval(
      *state.approvals(), *id,
      approve ? approvals::DecideAction::kApprove : approvals::DecideAction::kSkip,
      texts::kDecidedVia);
  if (!decided) return failed(decided.error());
  return answer(util::format_text(texts::kItemNow, {std::to_string(*id), decided->status}));
}

ToolOutcome edit_draft(McpState& state, const Json& args, const std::string& client,
                       const AskOrigin& origin) {
  auto id = integer_argument(args, "id");
  if (!id) return failed(std::string(texts::kGiveItemId));
  auto body = text_argument(args, "body");
  if (!body) return failed(std::string(texts::kGiveNewText));
  if (util::count_chars(*body) > kNewTextInAsk)
    return failed(util::format_text(texts::kEditTooLong, {std::to_string(kNewTextInAsk)}));
  auto item = load_waiting_item(state.data(), *id);
  if (!item) return failed(item.error());
  std::string summary = util::format_text(texts::kEditSummary, {recipient(*item)}) + "\n\n" + *body;
  auto allowed =
      ask_person(state, client, std::string(texts::kToolEditDraft), std::move(summary), origin);
  if (!allowed) return failed(allowed.error());
  auto edited = approvals::edit_approval(state.data(), *id, *body);
  if (!edited) return failed(edited.error());
  approvals::announce_change(state.approvals(), *id);
  return answer(util::format_text(texts::kItemEdited, {std::to_string(*id)}));
}

}  // namespace

std::optional<std::string> text_argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = util::trim_unicode_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int64_t> integer_argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;  // texts, booleans, fractions and exponent forms
}

Result<approvals::ApprovalItem> load_waiting_item(store::DataState& data, std::int64_t id) {
  Result<std::optional<approvals::ApprovalItem>> found = [&] {
    auto db = data.lock_db();
    return approvals::query_approval(*db, id);
  }();
  if (!found) return fail(found.error());
  if (!*found) return fail(util::format_text(texts::kNoSuchItem, {std::to_string(id)}));
  approvals::ApprovalItem item = std::move(**found);
  if (item.status == "pending" && !item.dry_run) return item;
  return fail(util::format_text(
      texts::kNotWaiting,
      {std::to_string(id), item.status, item.dry_run ? texts::kFromDryRun : std::string_view()}));
}

std::optional<std::string> subject_clause(const std::optional<std::string>& subject) {
  if (!subject) return std::nullopt;
  return ": \"" + cut_text(*subject, kSubjectInAsk) + "\"";
}

ToolOutcome run_tool(McpState& state, std::string_view name, const Json& arguments,
                     const std::string& client, const AskOrigin& origin) {
  if (name == texts::kToolListJobs) return list_jobs(state);
  if (name == texts::kToolJobHistory) return get_job_history(state, arguments);
  if (name == texts::kToolListApprovals) return list_approvals(state, arguments);
  if (name == texts::kToolDigest) return get_digest(state, arguments);
  // A change tool: the mode may have left "ask" since the catalogue was read.
  if (mcp_mode(state.data()) != "ask") return failed(std::string(texts::kChangesOff));
  if (name == texts::kToolRunJob) return run_job(state, arguments, client, origin);
  if (name == texts::kToolApprove) return decide(state, arguments, client, origin, true);
  if (name == texts::kToolSkip) return decide(state, arguments, client, origin, false);
  if (name == texts::kToolEditDraft) return edit_draft(state, arguments, client, origin);
  return failed(std::string(texts::kChangesOff));
}

}  // namespace tamsolix::mcp
