#include "jobs/builtin/inbox_triage/triage_rules.h"

#include "jobs/builtin/inbox_triage/texts.h"
#include "mail/rules/triage_patterns.h"
#include "util/text.h"

namespace tamsolix::jobs::triage {
namespace {

bool is_list_mail(const InboxMessage& m) {
  bool bulk_precedence = m.precedence && (util::equals_ignoring_ascii_case(*m.precedence, "bulk") ||
                                          util::equals_ignoring_ascii_case(*m.precedence, "list"));
  return m.list_unsubscribe || bulk_precedence || m.list_id || m.auto_submitted ||
         m.unsubscribe_text;
}

// A web form or a marketplace sends from a no-reply address on behalf of a
// person named in Reply-To, and its enquiries speak of orders, invoices and
// payments as a receipt does: whoever can be answered is for the AI to judge.
// A misfiled customer costs more than one place in a sort batch.
bool person_can_answer(const InboxMessage& m) {
  return m.reply_to && !mail::is_noreply_sender(*m.reply_to);
}

}  // namespace

std::string rule_haystack(const InboxMessage& message) {
  const std::string& body = message.head.empty() ? message.text : message.head;
  return message.subject + "\n" + util::truncate_chars(body, kHeadChars);
}

TriagedMail apply_rules(const InboxMessage& message) {
  TriagedMail mail;
  mail.uid = message.uid;
  mail.from = message.from.value_or("");
  mail.from_name = message.from_name;
  mail.subject = message.subject;

  std::string haystack = rule_haystack(message);
  if (mail::matches_security_words(haystack)) {
    mail.category = Category::kSecurity;
    mail.bucket = Bucket::kWorthKnowing;
    mail.reason = kSecurityReason;
    return mail;
  }
  bool list_mail = is_list_mail(message);
  // A marketplace relay's buyer message often carries list headers and an
  // unsubscribe footer too: from a no-reply sender, a person in Reply-To
  // outweighs them.
  bool to_ai = mail::is_noreply_sender(mail.from) ? person_can_answer(message) : !list_mail;
  if (to_ai) {
    mail.category = Category::kPersonal;
    mail.bucket = Bucket::kNeedsYou;
    return mail;
  }
  mail.bucket = Bucket::kHandled;
  if (mail::matches_receipt_words(haystack)) {
    mail.category = Category::kReceipt;
    mail.reason = kReceiptReason;
  } else if (list_mail) {
    mail.category = Category::kNewsletter;
    mail.reason = kNewsletterReason;
  } else {
    mail.category = Category::kNotification;
    mail.reason = kNotificationReason;
  }
  return mail;
}

}  // namespace tamsolix::jobs::triage
