#include "jobs/builtin/inbox_triage/triaged_mail.h"

namespace tamsolix::jobs::triage {

std::string_view category_word(Category c) {
  switch (c) {
    case Category::kSecurity: return "security";
    case Category::kReceipt: return "receipt";
    case Category::kNewsletter: return "newsletter";
    case Category::kNotification: return "notification";
    case Category::kPersonal: break;
  }
  return "personal";
}

std::string_view bucket_word(Bucket b) {
  switch (b) {
    case Bucket::kNeedsYou: break;
    case Bucket::kWorthKnowing: return "worth_knowing";
    case Bucket::kHandled: return "handled";
  }
  return "needs_you";
}

}  // namespace tamsolix::jobs::triage
