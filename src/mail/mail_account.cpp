/*
 * Turns a mailbox test's report into JSON, alone or nested beside the new row's id, so testing and
 * adding answer with the same report.
 */
#include "mail/mail_account.h"

namespace tamsolix::mail {

Json mailbox_report_json(const MailboxReport& report) {
  Json j = Json::object();
  j["inboxMessages"] = report.inbox_messages;
  j["sentFolder"] = or_null(report.sent_folder);
  j["canMove"] = report.can_move;
  return j;
}

Json added_mailbox_json(std::int64_t id, const MailboxReport& report) {
  Json j = Json::object();
  j["id"] = id;
  j["report"] = mailbox_report_json(report);
  return j;
}

}  // namespace tamsolix::mail
