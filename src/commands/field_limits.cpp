#include "commands/field_limits.h"

#include "util/text.h"

namespace tamsolix::commands {
namespace {

struct FieldLimit {
  std::string_view command;
  std::string_view key;      // the argument's key
  std::string_view pointer;  // a JSON pointer into a record argument; empty for the argument
  std::string_view label;    // how the refusal names the field
  std::size_t max;           // characters (Unicode scalar values), or bytes when `in_bytes`
  bool in_bytes = false;
};

constexpr std::size_t kName = 200;
constexpr std::size_t kAddress = 2048;  // a URL
constexpr std::size_t kHost = 253;      // the longest DNS name
constexpr std::size_t kEmail = 320;     // local part and domain at their longest
constexpr std::size_t kSecret = 4096;   // keys, tokens and passwords are far shorter
// Bytes, not characters: a million four-byte characters are 4 MB to store,
// send and show. A reply of a million plain letters still goes.
constexpr std::size_t kMailTextBytes = 1 << 20;

constexpr FieldLimit kLimits[] = {
    {"ai_add_connection", "name", "", "The connection name", kName},
    {"ai_add_connection", "baseUrl", "", "The server address", kAddress},
    {"ai_add_connection", "apiKey", "", "The API key", kSecret},
    {"ai_set_role", "model", "", "The model name", kName},
    {"ai_set_price", "preset", "", "The provider name", kName},
    {"ai_set_price", "model", "", "The model name", kName},
    {"approvals_edit", "body", "", "The text", kMailTextBytes, true},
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
    const std::string& text = field->get_ref<const std::string&>();
    if ((limit.in_bytes ? text.size() : util::count_chars(text)) <= limit.max) continue;
    return std::string(limit.label) + " is too long: at most " + std::to_string(limit.max) +
           (limit.in_bytes ? " bytes." : " characters.");
  }
  return std::nullopt;
}

}  // namespace tamsolix::commands
