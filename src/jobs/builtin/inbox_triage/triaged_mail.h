#pragma once

// One message of an inbox-triage run as it is sorted: the rules give it a
// category, bucket and reason, the AI sort may change the bucket, reply flag
// and reason of personal mail, the run marks it drafted, the tidy picks from
// it and it is written as the run's "mail" item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::jobs::triage {

enum class Category { kSecurity, kReceipt, kNewsletter, kNotification, kPersonal };
enum class Bucket { kNeedsYou, kWorthKnowing, kHandled };

// The lower-case words of the items and the AI's answer.
std::string_view category_word(Category c);
std::string_view bucket_word(Bucket b);

struct TriagedMail {
  std::string from;  // the sender's address; "" when there is none
  std::string subject;
  std::string reason;
  std::optional<std::string> from_name;
  std::uint32_t uid = 0;
  bool wants_reply = false;
  bool drafted = false;
  // The provider refused to draft a reply to this message for what it holds:
  // no draft will come, and the owner is told so.
  bool draft_refused = false;
  // Why the message's text was not read, when it was not: the owner is told.
  std::optional<std::string> text_not_read;
  Bucket bucket = Bucket::kNeedsYou;
  Category category = Category::kPersonal;
};

}  // namespace tamsolix::jobs::triage
