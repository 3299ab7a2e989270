#include "mail/open_mail_account.h"

#include <algorithm>

#include "mail/microsoft_token.h"
#include "mail/texts.h"
#include "store/connections.h"
#include "store/data_state.h"

namespace tamsolix::mail {
namespace {

Failure<OpenFailure> gone(std::string text) {
  return fail(OpenFailure{OpenFailure::Kind::kGone, std::move(text)});
}
Failure<OpenFailure> not_now(std::string text) {
  return fail(OpenFailure{OpenFailure::Kind::kNotNow, std::move(text)});
}

}  // namespace

Result<MailAccount, OpenFailure> open_stored_mailbox(store::DataState& data,
                                                     std::optional<std::int64_t> id,
                                                     std::stop_token stop) {
  auto rows = store::load_connections(data);
  if (!rows) return not_now(std::move(rows).error());
  const store::Connection* row = nullptr;
  for (const auto& c : *rows) {
    if (c.kind == "mail" && (!id || c.id == *id)) {
      row = &c;
      break;
    }
  }
  if (row == nullptr) {
    if (id) return gone(mailbox_not_connected(*id));
    return gone(std::string(kNoMailbox));
  }
  auto config = parse_mail_config(row->config_json);
  if (!config) return gone(settings_damaged(config.error()));
  std::int64_t row_id = row->id;

  if (config->auth == MailAuth::kMicrosoft) {
    TRY(token, refresh_access_token(data, row_id, stop));
    return MailAccount{std::move(*config), std::move(token), row_id};
  }
  // A missing entry is not taken for a lost password at once: a keychain
  // whose store is not open yet (a password manager that serves the Secret
  // Service only once unlocked) answers with no entry too.
  auto secret = store::read_connection_secret(data, row_id);
  if (!secret) return not_now(std::move(secret).error());
  if (!*secret) return not_now(std::string(kPasswordMissing));
  return MailAccount{std::move(*config), std::move(**secret), row_id};
}

Result<MailAccount> open_mail_account(store::DataState& data, std::optional<std::int64_t> id,
                                      std::stop_token stop) {
  auto opened = open_stored_mailbox(data, id, stop);
  if (!opened) return fail(std::move(opened.error().text));
  return std::move(*opened);
}

Result<std::string, OpenFailure> refresh_access_token(store::DataState& data, std::int64_t id,
                                                      std::stop_token stop) {
  auto client_id = microsoft_client_id(data);
  if (!client_id) return not_now(std::string(kNoMicrosoftSignIn));
  auto stored = store::read_connection_secret(data, id);
  if (!stored) return not_now(std::move(stored).error());
  if (!*stored) return not_now(std::string(kMicrosoftSignInMissing));
  std::string authority = microsoft_authority(data);

  auto tokens = microsoft_token_request(authority,
                                        {{"client_id", *client_id},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", **stored},
                                         {"scope", std::string(kMicrosoftScopes)}},
                                        stop);
  if (!tokens) return not_now(mail_error_text(tokens.error()));

  // Microsoft may hand out a new refresh token with any answer; the old one
  // can stop working, so the new one is kept before the open goes on.
  if (tokens->refresh_token && *tokens->refresh_token != **stored) {
    auto rows = store::load_connections(data);
    if (!rows) return not_now(std::move(rows).error());
    auto row = std::find_if(rows->begin(), rows->end(), [id](const auto& c) { return c.id == id; });
    if (row == rows->end()) return gone(std::string(kConnectionGone));
    std::string entry = row->secret_ref.value_or(store::connection_entry(id));
    auto kept = data.secrets().set_secret(entry, *tokens->refresh_token);
    if (!kept) return not_now(std::move(kept).error());
    auto db = data.lock_db();
    auto noted = store::set_secret_ref(*db, id, entry);
    if (!noted) return not_now(std::move(noted).error());
  }
  return std::move(tokens->access_token);
}

}  // namespace tamsolix::mail
