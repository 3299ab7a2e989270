/*
 * Answers the window's mail commands. A mailbox to add goes from JSON through read_new_mailbox to
 * check_new_mailbox, which yields a config and a password; mail_add then tries them with
 * test_mailbox and saves only what passed. mail_test runs the same test on a stored row, while
 * mail_list only reads the rows. register_mail_commands binds these functions to their names, and
 * every call fetches the shared data state anew.
 */
#include "mail/mail_commands.h"

#include "commands/command_registry.h"
#include "mail/email_address.h"
#include "mail/email_message.h"
#include "mail/mail_account.h"
#include "mail/mail_error.h"
#include "mail/mail_presets.h"
#include "mail/mailbox_check.h"
#include "mail/microsoft_sign_in.h"
#include "mail/microsoft_token.h"
#include "mail/open_mail_account.h"
#include "mail/save_new_mailbox.h"
#include "mail/texts.h"
#include "net/local_address.h"
#include "store/connections.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::mail {
namespace {

using commands::Params;
using commands::RunMode;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode_space(s)); }

// Trims the host in place, so the caller goes on with the trimmed form: " localhost " passes the
// local-computer check and is stored as "localhost". The label, "IMAP" or "SMTP", goes into the
// refusal's text.
Result<void> check_server(Server& server, std::string_view label) {
  server.host = trimmed(server.host);
  if (server.host.empty() || server.port == 0)
    return fail(util::format_text(kFillInServerAndPort, {label}));
  // An unencrypted server is allowed only on this computer, named as typed.
  if (server.security == Security::kPlain && !net::is_this_computer_host_as_typed(server.host))
    return fail(util::format_text(kServerMustUseTls, {label}));
  return ok();
}

}  // namespace

// The first failing check decides the text, so moving one changes what a user with two mistakes
// reads. The preset comes first because later steps read its id, sign-in kind and servers.
Result<std::pair<MailConfig, std::string>> check_new_mailbox(const NewMailbox& m) {
  const MailPreset* preset = find_mail_preset(m.preset);
  if (!preset) return fail(util::format_text(kUnknownProvider, {util::quote_start(m.preset)}));
  if (preset->sign_in) return fail(std::string(kUseMicrosoftSignIn));
  std::string email = trimmed(m.email);
  if (!is_email_address(email)) return fail(std::string(kNotAnEmailAddress));
  // Checked by the message builder's own rule: a mailbox it would refuse as a
  // sender could be added but never send.
  if (!parses_as_address(email)) return fail(util::format_text(kCannotSendFrom, {email}));
  std::string password = trimmed(m.password);
  // Gmail shows app passwords in groups of four: "abcd efgh ijkl mnop" becomes sixteen letters.
  // For other providers a blank may belong to the password, so "a b" stays as typed.
  if (preset->id == "gmail") std::erase(password, ' ');
  if (password.empty()) return fail(std::string(kPasteAppPassword));
  // The preset's own server wins over one that was sent along, so a request cannot point a Gmail
  // password at another host. The sent server counts only where the preset has none.
  std::optional<Server> imap = preset->imap ? preset->imap : m.imap;
  if (!imap) return fail(std::string(kFillInImap));
  std::optional<Server> smtp = preset->smtp ? preset->smtp : m.smtp;
  if (!smtp) return fail(std::string(kFillInSmtp));
  // Both servers must be present before either is looked at, so a missing SMTP server is reported
  // ahead of IMAP port 0. The calls also trim the hosts that are moved into the config below.
  TRY_VOID(check_server(*imap, "IMAP"));
  TRY_VOID(check_server(*smtp, "SMTP"));

  MailConfig c;
  c.preset = preset->id;
  c.email = email;
  // A missing and a blank username mean the same: sign in with the email address.
  std::string username = m.username ? trimmed(*m.username) : std::string();
  c.username = username.empty() ? email : username;
  if (m.display_name) {
    // Each line break character becomes a blank, keeping the name on one line: "Ann\r\nOwner"
    // turns into "Ann  Owner" with two blanks. A name with nothing left stays unset.
    std::string name = line_breaks_as_blanks(trimmed(*m.display_name));
    if (!name.empty()) c.display_name = std::move(name);
  }
  c.imap = std::move(*imap);
  c.smtp = std::move(*smtp);
  c.auth = MailAuth::kPassword;
  return std::pair{std::move(c), std::move(password)};
}

// Checks only that fields are there and have the right type; blank or unsuitable values pass
// through to check_new_mailbox. The order of the reads decides which bad field is reported.
Result<NewMailbox> read_new_mailbox(const Json& value) {
  util::ObjectReader r(value, "struct NewMailbox");
  if (!r) return fail(r.error());
  NewMailbox m;
  TRY(preset, r.required("preset", util::read_string));
  TRY(email, r.required("email", util::read_string));
  TRY(password, r.required("password", util::read_string));
  TRY(display_name, r.optional("displayName", util::read_string));
  TRY(username, r.optional("username", util::read_string));
  TRY(imap, r.optional("imap", read_server));
  TRY(smtp, r.optional("smtp", read_server));
  m.preset = std::move(preset);
  m.email = std::move(email);
  m.password = std::move(password);
  m.display_name = std::move(display_name);
  m.username = std::move(username);
  m.imap = std::move(imap);
  m.smtp = std::move(smtp);
  return m;
}

// Only whether a client id exists reaches the presets. It is looked up on each call, so a changed
// setting shows in the next answer.
Result<Json> mail_presets_command(store::DataState& data) {
  return mail_presets_json(microsoft_client_id(data).has_value());
}

Result<Json> mail_list(store::DataState& data) {
  TRY(rows, store::load_connections(data));
  Json out = Json::array();
  for (const auto& row : rows) {
    if (row.kind != "mail") continue;
    auto config = parse_mail_config(row.config_json);
    // One unreadable row is left out instead of failing the whole list; only a failure to load the
    // rows does that.
    if (!config) continue;
    Json entry = Json::object();
    entry["id"] = row.id;
    entry["email"] = config->email;
    entry["preset"] = config->preset;
    entry["imapHost"] = config->imap.host;
    entry["smtpHost"] = config->smtp.host;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Json> mail_test(store::DataState& data, std::int64_t id, std::stop_token stop) {
  TRY(account, open_mail_account(data, id, stop));
  auto report = test_mailbox(account, stop);
  if (!report) return fail(mail_error_text(report.error()));
  return mailbox_report_json(*report);
}

Result<Json> mail_add(store::DataState& data, const NewMailbox& mailbox, std::stop_token stop) {
  TRY(checked, check_new_mailbox(mailbox));
  auto& [config, password] = checked;

  // The account gets copies, since config and password are needed again for saving. The id is 0
  // because no row exists until the test has passed.
  MailAccount account{config, password, 0};
  auto report = test_mailbox(account, stop);
  if (!report) return fail(mail_error_text(report.error()));

  // Checked only after the test, which gives the owner its verdict first.
  TRY(id, save_new_mailbox(data, config, password, kAlreadyConnected));
  return added_mailbox_json(id, *report);
}

void register_mail_commands(commands::CommandRegistry& registry) {
  registry.add("mail_presets", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return mail_presets_command(*data);
  });
  registry.add("mail_list", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    return mail_list(*data);
  });
  registry.add("mail_test", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(id, p.integer("id"));
    return mail_test(*data, id);
  });
  registry.add("mail_add", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(mailbox, p.record("mailbox", read_new_mailbox));
    return mail_add(*data, mailbox);
  });
  registry.add("mail_add_microsoft", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(data, p.state<store::DataState>("data"));
    TRY(display_name, p.optional_text("displayName"));
    // The callback keeps its own share of the handle, so it stays alive as long as the callback
    // does. Without a desktop it is null, and the sign-in fails only when it asks for the browser.
    std::shared_ptr<commands::AppHandle> app = p.app();
    return mail_add_microsoft(*data, display_name, [app](std::string_view url) -> Result<void> {
      if (!app) return fail(std::string(kNoDesktopOpener));
      return app->open_url(url);
    });
  });
}

}  // namespace tamsolix::mail
