/*
 * Converts mailbox settings between structs and JSON. Reading starts at the stored text and works
 * down through config and server to the single words, stopping at the first failure; writing goes
 * the opposite way. Both directions spell out the same keys and words, so a change to one needs
 * the same change in the other, or stored rows stop loading.
 */
#include "mail/mail_config.h"

#include "util/json_read.h"

namespace tamsolix::mail {

using util::ObjectReader;
using util::read_string;

std::string_view security_word(Security s) {
  switch (s) {
    case Security::kTls:
      return "tls";
    case Security::kStarttls:
      return "starttls";
    case Security::kPlain:
      return "plain";
  }
  // Reached only by a value outside the enum, which then counts as encrypted, not as plain.
  return "tls";
}

std::string_view auth_word(MailAuth a) {
  return a == MailAuth::kMicrosoft ? "microsoft" : "password";
}

namespace {

// read_variant lets only the three listed words through, so the last return can only stand for
// "plain".
Result<Security> read_security(const Json& v) {
  TRY(word, util::read_variant(v, {"tls", "starttls", "plain"}));
  if (word == "tls") return Security::kTls;
  if (word == "starttls") return Security::kStarttls;
  return Security::kPlain;
}

Result<MailAuth> read_auth(const Json& v) {
  TRY(word, util::read_variant(v, {"password", "microsoft"}));
  return word == "microsoft" ? MailAuth::kMicrosoft : MailAuth::kPassword;
}

}  // namespace

Result<Server> read_server(const Json& v) {
  // Also accepted as a list in field order: ["imap.example.com", 993, "tls"].
  if (v.is_array()) {
    // Exactly three elements, so the indexes below exist.
    if (v.size() != 3) return fail(util::invalid_value(v, "struct Server with 3 elements"));
    TRY(host, read_string(v[0]));
    TRY(port, util::read_u16(v[1]));
    TRY(security, read_security(v[2]));
    return Server{host, port, security};
  }
  ObjectReader r(v, "struct Server");
  if (!r) return fail(r.error());
  TRY(host, r.required("host", read_string));
  TRY(port, r.required("port", util::read_u16));
  TRY(security, r.required("security", read_security));
  return Server{host, port, security};
}

Result<MailConfig> read_mail_config(const Json& v) {
  ObjectReader r(v, "struct MailConfig");
  if (!r) return fail(r.error());
  MailConfig c;
  TRY(preset, r.required("preset", read_string));
  TRY(email, r.required("email", read_string));
  TRY(username, r.required("username", read_string));
  TRY(display_name, r.optional("displayName", read_string));
  TRY(imap, r.required("imap", read_server));
  TRY(smtp, r.required("smtp", read_server));
  TRY(auth, r.optional("auth", read_auth));
  c.preset = std::move(preset);
  c.email = std::move(email);
  c.username = std::move(username);
  c.display_name = std::move(display_name);
  c.imap = std::move(imap);
  c.smtp = std::move(smtp);
  // Settings without an "auth" field are read as password sign-in.
  c.auth = auth.value_or(MailAuth::kPassword);
  return c;
}

Result<MailConfig> parse_mail_config(std::string_view json_text) {
  TRY(v, util::parse_json(json_text));
  return read_mail_config(v);
}

Json server_json(const Server& s) {
  Json j = Json::object();
  j["host"] = s.host;
  j["port"] = s.port;
  j["security"] = security_word(s.security);
  return j;
}

// The order of these assignments is the order of the keys in the stored text.
Json mail_config_json(const MailConfig& c) {
  Json j = Json::object();
  j["preset"] = c.preset;
  j["email"] = c.email;
  j["username"] = c.username;
  // An unset name is written as null, not left out; the optional read accepts that as no name.
  j["displayName"] = or_null(c.display_name);
  j["imap"] = server_json(c.imap);
  j["smtp"] = server_json(c.smtp);
  j["auth"] = auth_word(c.auth);
  return j;
}

std::string write_mail_config(const MailConfig& c) { return mail_config_json(c).dump(); }

}  // namespace tamsolix::mail
