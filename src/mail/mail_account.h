#pragma once

// An opened mailbox, the mailbox test's report, one folder of a folder list,
// and the JSON answers built from them.

#include <cstdint>
#include <optional>
#include <string>

#include "mail/mail_config.h"
#include "util/json.h"

namespace tamsolix::mail {

// Built by open_mail_account (or by the commands that add a mailbox, before it
// has a row); never stored.
struct MailAccount {
  MailConfig config;
  // The app password, or for Microsoft sign-in a fresh access token.
  std::string secret;
  // The connections row; 0 for a mailbox being added that has no row yet.
  std::int64_t connection_id = 0;
};

// What the mailbox test found.
struct MailboxReport {
  std::uint32_t inbox_messages = 0;
  std::optional<std::string> sent_folder;  // none: no Sent folder found
  bool can_move = false;                   // the server offers MOVE or UIDPLUS
  friend bool operator==(const MailboxReport&, const MailboxReport&) = default;
};

// One folder as the server lists it.
struct MailFolder {
  std::string name;      // exactly as listed, not decoded
  bool is_sent = false;  // listed with the special-use attribute \Sent
  friend bool operator==(const MailFolder&, const MailFolder&) = default;
};

// {"inboxMessages", "sentFolder", "canMove"}
Json mailbox_report_json(const MailboxReport& report);
// {"id", "report"}: the answer of the commands that add a mailbox.
Json added_mailbox_json(std::int64_t id, const MailboxReport& report);

}  // namespace tamsolix::mail
