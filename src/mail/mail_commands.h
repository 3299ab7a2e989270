#pragma once

// The commands behind "Your mail": mail_presets and mail_list answer at once;
// mail_test, mail_add and mail_add_microsoft (microsoft_sign_in.h) talk to the
// mail servers and run as tasks. The
// database lock is taken only inside the store's connection calls, never
// across a mailbox test.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "mail/mail_config.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::commands {
class CommandRegistry;
}

namespace tamsolix::mail {

// What the window sends to add a mailbox with a password.
struct NewMailbox {
  std::string preset;
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
  std::optional<std::string> username;
  std::optional<Server> imap;
  std::optional<Server> smtp;
};
Result<NewMailbox> read_new_mailbox(const Json& value);

// Checks 1 to 8 of adding a mailbox, in their order: the config to store and
// the password to sign in with, or the first refusal's text.
Result<std::pair<MailConfig, std::string>> check_new_mailbox(const NewMailbox& mailbox);

Result<Json> mail_presets_command(store::DataState& data);
Result<Json> mail_list(store::DataState& data);
Result<Json> mail_test(store::DataState& data, std::int64_t id, std::stop_token stop = {});
// Checks in a fixed order, tests the mailbox, and only then saves it with its
// password in the keychain. {"id", "report"}.
Result<Json> mail_add(store::DataState& data, const NewMailbox& mailbox, std::stop_token stop = {});

void register_mail_commands(commands::CommandRegistry& registry);

}  // namespace tamsolix::mail
