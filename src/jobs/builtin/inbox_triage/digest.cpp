#include "jobs/builtin/inbox_triage/digest.h"

#include "jobs/builtin/inbox_triage/texts.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

using util::format_text;

struct Counts {
  std::size_t need = 0, worth = 0, handled = 0;
};

Counts count_buckets(const std::vector<TriagedMail>& mails) {
  Counts c;
  for (const auto& m : mails) {
    if (m.bucket == Bucket::kNeedsYou) ++c.need;
    else if (m.bucket == Bucket::kWorthKnowing) ++c.worth;
    else ++c.handled;
  }
  return c;
}

std::string n(std::size_t value) { return std::to_string(value); }

// "1 reply", "3 replies".
std::string replies(std::size_t count) {
  return n(count) + (count == 1 ? " reply" : " replies");
}

std::string message_line(const TriagedMail& m) {
  std::string_view mark = m.category == Category::kSecurity ? kSecurityMark : "";
  std::string sender = m.from_name ? *m.from_name : m.from;
  std::string subject(util::trim_unicode_space(m.subject));
  if (subject.empty()) subject = kNoSubject;
  std::string reason = m.category == Category::kPersonal && !m.reason.empty()
                           ? format_text(kReasonPart, {m.reason})
                           : std::string();
  std::string_view drafted = m.drafted ? kReplyDrafted : "";
  return format_text(kMessageLine, {mark, sender, subject, reason, drafted});
}

std::string handled_counts(const std::vector<TriagedMail>& mails) {
  struct Group {
    Category category;
    std::string_view one, more;
  } groups[] = {
      {Category::kNewsletter, "newsletter", "newsletters"},
      {Category::kNotification, "notification", "notifications"},
      {Category::kReceipt, "receipt", "receipts"},
      {Category::kPersonal, "other", "others"},
  };
  std::string out;
  for (const auto& g : groups) {
    std::size_t count = 0;
    for (const auto& m : mails) {
      if (m.bucket == Bucket::kHandled && m.category == g.category) ++count;
    }
    if (count == 0) continue;
    if (!out.empty()) out += ", ";
    out += n(count) + " " + std::string(count == 1 ? g.one : g.more);
  }
  return out;
}

// "; 2 skipped: could not be read" and the like, or nothing.
std::string skipped_part(const std::vector<HeldMail>& skipped, std::string_view pattern) {
  if (skipped.empty()) return "";
  return format_text(pattern, {n(skipped.size()), skipped_causes(skipped)});
}

}  // namespace

Json mail_item_payload(const TriagedMail& mail) {
  Json payload = Json::object();
  payload["uid"] = mail.uid;
  payload["from"] = mail.from;
  payload["fromName"] = or_null(mail.from_name);
  payload["subject"] = mail.subject;
  payload["category"] = category_word(mail.category);
  payload["bucket"] = bucket_word(mail.bucket);
  payload["reason"] = mail.reason;
  payload["wantsReply"] = mail.wants_reply;
  payload["drafted"] = mail.drafted;
  return payload;
}

Digest build_digest(const std::vector<TriagedMail>& mails,
                    const std::optional<std::string>& tidy_note,
                    const std::vector<HeldMail>& skipped) {
  Counts c = count_buckets(mails);
  std::vector<std::string> lines;
  if (c.need > 0) {
    lines.push_back(format_text(kNeedsYouHeading, {n(c.need)}));
    for (const auto& m : mails) {
      if (m.bucket == Bucket::kNeedsYou) lines.push_back(message_line(m));
    }
  }
  if (c.worth > 0) {
    lines.push_back(format_text(kWorthKnowingHeading, {n(c.worth)}));
    for (const auto& m : mails) {
      if (m.bucket == Bucket::kWorthKnowing) lines.push_back(message_line(m));
    }
  }
  if (c.handled > 0) {
    std::string suffix = tidy_note ? " (" + *tidy_note + ")" : "";
    lines.push_back(format_text(kHandledLine, {n(c.handled), handled_counts(mails), suffix}));
  }
  if (!skipped.empty()) {
    lines.push_back(format_text(kSkippedHeading, {n(skipped.size())}));
    for (const auto& m : skipped)
      lines.push_back(format_text(kSkippedLine, {held_mail_name(m), hold_cause_text(m.cause)}));
  }
  Digest digest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) digest.text += '\n';
    digest.text += lines[i];
  }
  std::size_t drafted = 0;
  for (const auto& m : mails) drafted += m.drafted ? 1 : 0;
  std::string waiting = drafted ? format_text(kWaitingPart, {replies(drafted)}) : "";
  digest.summary = format_text(
      kDigestSummary,
      {n(c.need), n(c.worth), n(c.handled), waiting + skipped_part(skipped, kSkippedDigestPart)});
  return digest;
}

std::string run_summary(const std::vector<TriagedMail>& mails, std::size_t proposed,
                        bool more_waiting, const std::vector<HeldMail>& skipped) {
  std::string skipped_text = skipped_part(skipped, kSkippedSummaryPart);
  if (mails.empty()) return std::string(kNoNewMail) + skipped_text;
  Counts c = count_buckets(mails);
  std::string drafted = proposed ? format_text(kDraftedPart, {replies(proposed)}) : "";
  return format_text(kRunSummary, {n(mails.size()), n(c.need), drafted, n(c.worth), n(c.handled),
                                   skipped_text + std::string(more_waiting ? kMoreWaiting : "")});
}

}  // namespace tamsolix::jobs::triage
