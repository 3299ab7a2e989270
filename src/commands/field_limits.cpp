#include "commands/field_limits.h"

#include "util/text.h"

namespace tamsolix::commands {
namespace {

struct FieldLimit {
  std::string_view command;
  std::string_view key;      // the argument's key
  std::string_view pointer;  // a JSON pointer into a record argument; empty for the argument
  std::string_view label;    // how the refusal names the field
  std::size_t max_chars;     // characters (Unicode scalar values), not bytes
};

constexpr std::size_t kName = 200;
constexpr std::size_t kAddress = 2048;    // a URL
constexpr std::size_t kHost = 253;        // the longest DNS name
constexpr std::size_t kEmail = 320;       // local part and domain at their longest
constexpr std::size_t kSecret = 4096;     // keys, tokens and passwords are far shorter
constexpr std::size_t kMailText = 1 << 20;  // a reply of a million characters still goes

constexpr FieldLimit kLimits[] = {
    {"ai_add_connection", "name", "", "The connection name", kName},
    {"ai_add_connection", "baseUrl", "", "The server address", kAddress},
    {"ai_add_connection", "apiKey", "", "The API key", kSecret},
    {"ai_set_role", "model", "", "The model name", kName},
    {"ai_set_price", "preset", "", "The provider name", kName},
    {"ai_set_price", "model", "", "The model name", kName},
    {"approvals_edit", "body", "", "The text", kMailText},
    {"ntfy_setup", "server", "", "The ntfy server address", kAddress},
    {"telegram_setup", "token", "", "The bot token", kSecret},
    {"stripe_connect", "key", "", "The Stripe key", kSecret},
    {"mail_add", "mailbox", "/email", "The email address", kEmail},
    {"mail_add", "mailbox", "/password", "The password", kSecret},
    {"mail_add", "mailbox", "/displayName", "The display name", kName},
    {"mail_add", "mailbox", "/username", "The user name", kEmail},
    {"mail_add", "mailbox", "/imap/host", "The IMAP server", kHost},
    {"mail_add", "mailbox", "/smtp/host", "The SMTP server", kHost},
    {"mail_add_microsoft", "displayName", "", "The display name", kName},
};

}  // namespace

std::optional<std::string> over_field_limit(std::string_view command, std::string_view key,
                                            const Json& value) {
  for (const FieldLimit& limit : kLimits) {
    if (limit.command != command || limit.key != key) continue;
    const Json* field = &value;
    if (!limit.pointer.empty()) {
      Json::json_pointer at(std::string(limit.pointer));
      if (!value.contains(at)) continue;
      field = &value.at(at);
    }
    if (!field->is_string()) continue;
    if (util::count_chars(field->get_ref<const std::string&>()) <= limit.max_chars) continue;
    return std::string(limit.label) + " is too long: at most " + std::to_string(limit.max_chars) +
           " characters.";
  }
  return std::nullopt;
}

}  // namespace tamsolix::commands
