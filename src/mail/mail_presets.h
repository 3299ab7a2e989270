#pragma once

// The fixed table of mailbox presets the window offers when the owner connects
// a mailbox: each provider's servers, its help page and the steps to make an
// app password.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_config.h"
#include "util/json.h"

namespace tamsolix::mail {

struct MailPreset {
  std::string id;  // stored as MailConfig::preset
  std::string name;
  bool available = true;
  std::optional<std::string> note;  // set only when not available
  std::optional<Server> imap;       // none: the owner gives it
  std::optional<Server> smtp;
  std::optional<std::string> help_url;
  std::vector<std::string> steps;
  std::optional<std::string> sign_in;  // "microsoft" for the Microsoft preset
};

// The six rows as stored, in the window's order.
const std::vector<MailPreset>& mail_presets();
// The row with exactly this id, or null.
const MailPreset* find_mail_preset(std::string_view id);

// {"id", "name", "available", "note", "imap", "smtp", "helpUrl", "steps",
// "signIn"}, the servers as [host, port, security].
Json mail_preset_json(const MailPreset& preset);

// The table as the window gets it: the Microsoft row is not available (with
// its note) when this copy has no Microsoft client id.
Json mail_presets_json(bool has_microsoft_client_id);

}  // namespace tamsolix::mail
