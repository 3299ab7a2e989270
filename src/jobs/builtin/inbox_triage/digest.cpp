#include "jobs/builtin/inbox_triage/digest.h"

#include <algorithm>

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
    if (m.bucket == Bucket::kNeedsYou)
      ++c.need;
    else if (m.bucket == Bucket::kWorthKnowing)
      ++c.worth;
    else
      ++c.handled;
  }
  return c;
}

std::string n(std::size_t value) { return std::to_string(value); }

// "1 reply", "3 replies".
std::string replies(std::size_t count) { return n(count) + (count == 1 ? " reply" : " replies"); }

std::string message_line(const TriagedMail& m) {
  std::string_view mark = m.category == Category::kSecurity ? kSecurityMark : "";
  std::string sender = m.from_name ? *m.from_name : m.from;
  std::string subject(util::trim_unicode_space(m.subject));
  if (subject.empty()) subject = kNoSubject;
  std::string reason = m.category == Category::kPersonal && !m.reason.empty()
                           ? format_text(kReasonPart, {m.reason})
                           : std::string();
  std::string drafted(m.drafted ? kReplyDrafted : m.draft_refused ? kNoDraftRefused : "");
  if (m.text_not_read) drafted += format_text(kTextNotReadPart, {*m.text_not_read});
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

// Whether the next run tries this message again or skips it.
std::string_view retry_text(const HeldMail& m) {
  return m.to_skip() ? kNotTriedAgain : kTryingAgain;
}

// "; 1 set aside: the AI provider refused it; trying again next run" and the
// like, or nothing.
std::string set_aside_part(const std::vector<HeldMail>& held, std::string_view pattern) {
  if (held.empty()) return "";
  std::size_t refused = 0, retried = 0;
  for (const auto& m : held) {
    refused += m.cause == HoldCause::kRefused ? 1 : 0;
    retried += m.to_skip() ? 0 : 1;
  }
  std::string causes = refused == held.size()
                           ? std::string(held.size() == 1 ? kRefusedIt : kRefusedThem)
                           : skipped_causes(held);
  std::string retry = retried == held.size() ? std::string(kTryingAgain)
                      : retried == 0         ? std::string(kNotTriedAgain)
                                             : format_text(kSomeTriedAgain, {n(retried)});
  return format_text(pattern, {n(held.size()), causes, retry});
}

// "4 more need you: drafts follow in the next run", or what the next real
// run does after a dry run.
std::string drafts_waiting_part(const RunNotes& notes) {
  return format_text(notes.dry_run ? kDraftsWaitingDryRunPart : kDraftsWaitingPart,
                     {n(notes.drafts_waiting)});
}

// The parts that follow the counts, in the order the owner acts on them:
// drafts to come, then mail set aside, then mail skipped.
std::string notes_part(const RunNotes& notes, std::string_view lead, std::string_view end,
                       bool with_earlier) {
  std::string out;
  if (with_earlier && notes.earlier_drafted)
    out += std::string(lead) + format_text(kEarlierDraftedPart, {replies(notes.earlier_drafted)}) +
           std::string(end);
  if (notes.drafts_waiting)
    out += std::string(lead) + drafts_waiting_part(notes) + std::string(end);
  if (notes.drafts_for_link)
    out += std::string(lead) + format_text(kDraftsForLinkPart, {n(notes.drafts_for_link)}) +
           std::string(end);
  return out;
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
                    const std::optional<std::string>& tidy_note, const RunNotes& notes) {
  Counts c = count_buckets(mails);
  std::vector<std::string> lines;
  if (c.need > 0) {
    lines.push_back(format_text(kNeedsYouHeading, {n(c.need)}));
    for (const auto& m : mails) {
      if (m.bucket == Bucket::kNeedsYou) lines.push_back(message_line(m));
    }
  }
  if (notes.earlier_drafted)
    lines.push_back(format_text(
        kDraftsWaitingLine, {format_text(kEarlierDraftedPart, {replies(notes.earlier_drafted)})}));
  if (notes.drafts_waiting)
    lines.push_back(format_text(kDraftsWaitingLine, {drafts_waiting_part(notes)}));
  if (notes.drafts_for_link)
    lines.push_back(format_text(kDraftsWaitingLine,
                                {format_text(kDraftsForLinkPart, {n(notes.drafts_for_link)})}));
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
  if (!notes.set_aside.empty()) {
    lines.push_back(format_text(kSetAsideHeading, {n(notes.set_aside.size())}));
    for (const auto& m : notes.set_aside)
      lines.push_back(
          format_text(kSetAsideLine, {held_mail_name(m), hold_cause_text(m.cause), retry_text(m)}));
  }
  if (!notes.skipped.empty()) {
    lines.push_back(format_text(kSkippedHeading, {n(notes.skipped.size())}));
    for (const auto& m : notes.skipped)
      lines.push_back(format_text(kSkippedLine, {held_mail_name(m), hold_cause_text(m.cause)}));
  }
  Digest digest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) digest.text += '\n';
    digest.text += lines[i];
  }
  std::size_t drafted = 0;
  for (const auto& m : mails) drafted += m.drafted ? 1 : 0;
  drafted += notes.earlier_drafted;
  std::string waiting = drafted ? format_text(kWaitingPart, {replies(drafted)}) : "";
  digest.summary =
      format_text(kDigestSummary, {n(c.need), n(c.worth), n(c.handled),
                                   waiting + notes_part(notes, "; ", "", false) +
                                       set_aside_part(notes.set_aside, kSetAsideDigestPart) +
                                       skipped_part(notes.skipped, kSkippedDigestPart)});
  return digest;
}

std::string run_summary(const std::vector<TriagedMail>& mails, std::size_t proposed,
                        bool more_waiting, const RunNotes& notes) {
  std::string after = notes_part(notes, " ", ".", true) +
                      set_aside_part(notes.set_aside, kSetAsideSummaryPart) +
                      skipped_part(notes.skipped, kSkippedSummaryPart);
  after += more_waiting ? kMoreWaiting : "";
  if (mails.empty()) {
    if (notes.new_set_aside)
      return format_text(kNoneSortedYet, {n(std::max(notes.new_mail, notes.new_set_aside))}) +
             after;
    return std::string(kNoNewMail) + after;
  }
  Counts c = count_buckets(mails);
  std::string drafted = proposed ? format_text(kDraftedPart, {replies(proposed)}) : "";
  return format_text(kRunSummary,
                     {n(mails.size()), n(c.need), drafted, n(c.worth), n(c.handled), after});
}

}  // namespace tamsolix::jobs::triage
