#pragma once

// The stored settings of one mailbox (the config_json of a "mail" connection)
// and their JSON form. The secret (app password or refresh token) is never
// part of it; it lives in the keychain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::mail {

enum class Security { kTls, kStarttls, kPlain };
enum class MailAuth { kPassword, kMicrosoft };

struct Server {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::kTls;
};

struct MailConfig {
  std::string preset;  // "gmail", "icloud", "fastmail", "yahoo", "outlook" or "other"
  std::string email;
  std::string username;
  std::optional<std::string> display_name;
  Server imap;
  Server smtp;
  MailAuth auth = MailAuth::kPassword;
};

std::string_view security_word(Security s);
std::string_view auth_word(MailAuth a);

// Readers with the JSON reader's failure texts ("missing field `imap`", ...).
Result<Server> read_server(const Json& value);
Result<MailConfig> read_mail_config(const Json& value);
// Parses a stored config_json.
Result<MailConfig> parse_mail_config(std::string_view json_text);

Json server_json(const Server& s);
Json mail_config_json(const MailConfig& c);
// The compact JSON text, keys in their fixed order.
std::string write_mail_config(const MailConfig& c);

}  // namespace tamsolix::mail
