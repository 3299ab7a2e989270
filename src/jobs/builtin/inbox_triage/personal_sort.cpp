#include "jobs/builtin/inbox_triage/personal_sort.h"

#include <algorithm>
#include <span>

#include "jobs/ask_ai.h"
#include "jobs/builtin/inbox_triage/prompts.h"
#include "jobs/builtin/inbox_triage/sort_answer.h"

namespace tamsolix::jobs::triage {
namespace {

class Sorter {
 public:
  Sorter(RunContext& ctx, const std::string& owner, const std::vector<InboxMessage>& messages,
         std::vector<TriagedMail>& mails, RefusalJudge& judge)
      : ctx_(ctx),
        system_(sort_prompt(owner, ctx.instructions)),
        messages_(messages),
        mails_(mails),
        judge_(judge) {}

  // One request for `group` (positions in mails_), split on a refusal.
  Result<void, RunError> sort(std::span<const std::size_t> group) {
    std::vector<const InboxMessage*> batch;
    for (std::size_t i : group) batch.push_back(&messages_[i]);
    auto answer = ask_ai(ctx_, ai::AiRole::kFast, system_, sort_batch_prompt(batch),
                         sort_max_tokens(batch.size()));
    if (!answer) {
      if (!answer.error().input_refused) return fail(std::move(answer).error());
      if (group.size() > 1) {
        std::size_t half = (group.size() + 1) / 2;
        TRY_VOID(sort(group.first(half)));
        return sort(group.subspan(half));
      }
      TRY_VOID(judge_.lay_on_message(ctx_, ai::AiRole::kFast, answer.error()));
      refused_.push_back(group.front());
      return {};
    }
    auto answers = read_sort_answer(answer->completion.text);
    for (std::size_t k = 0; k < group.size(); ++k) {
      SortResult result = lookup_sort_answer(answers, k + 1);
      TriagedMail& mail = mails_[group[k]];
      mail.bucket = result.bucket;
      mail.wants_reply = result.wants_reply;
      mail.reason = std::move(result.reason);
    }
    return {};
  }

  std::vector<std::size_t> refused() && { return std::move(refused_); }

 private:
  RunContext& ctx_;
  const std::string system_;
  const std::vector<InboxMessage>& messages_;
  std::vector<TriagedMail>& mails_;
  RefusalJudge& judge_;
  std::vector<std::size_t> refused_;
};

}  // namespace

Result<std::vector<std::size_t>, RunError> sort_personal_mail(
    RunContext& ctx, const std::string& owner, const std::vector<InboxMessage>& messages,
    std::vector<TriagedMail>& mails, RefusalJudge& judge) {
  std::vector<std::size_t> personal;
  for (std::size_t i = 0; i < mails.size(); ++i) {
    if (mails[i].category == Category::kPersonal) personal.push_back(i);
  }
  if (personal.empty()) return std::vector<std::size_t>{};
  Sorter sorter(ctx, owner, messages, mails, judge);
  std::span<const std::size_t> all(personal);
  for (std::size_t start = 0; start < all.size(); start += kSortBatch) {
    TRY_VOID(sorter.sort(all.subspan(start, std::min(kSortBatch, all.size() - start))));
  }
  return std::move(sorter).refused();
}

}  // namespace tamsolix::jobs::triage
