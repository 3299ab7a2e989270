#include "mail/open_mail_account.h"

#include <algorithm>

#include "mail/microsoft_token.h"
#include "mail/texts.h"
#include "store/connections.h"
#include "store/data_state.h"

namespace tamsolix::mail {

Result<MailAccount> open_mail_account(store::DataState& data, std::optional<std::int64_t> id,
                                      std::stop_token stop) {
  TRY(rows, store::load_connections(data));
  const store::Connection* row = nullptr;
  for (const auto& c : rows) {
    if (c.kind == "mail" && (!id || c.id == *id)) {
      row = &c;
      break;
    }
  }
  if (row == nullptr) {
    if (id) return fail(mailbox_not_connected(*id));
    return fail(std::string(kNoMailbox));
  }
  auto config = parse_mail_config(row->config_json);
  if (!config) return fail(settings_damaged(config.error()));
  std::int64_t row_id = row->id;

  if (config->auth == MailAuth::kMicrosoft) {
    TRY(token, refresh_access_token(data, row_id, stop));
    return MailAccount{std::move(*config), std::move(token), row_id};
  }
  TRY(secret, store::read_connection_secret(data, row_id));
  if (!secret) return fail(std::string(kPasswordMissing));
  return MailAccount{std::move(*config), std::move(*secret), row_id};
}

Result<std::string> refresh_access_token(store::DataState& data, std::int64_t id,
                                         std::stop_token stop) {
  auto client_id = microsoft_client_id(data);
  if (!client_id) return fail(std::string(kNoMicrosoftSignIn));
  TRY(stored, store::read_connection_secret(data, id));
  if (!stored) return fail(std::string(kMicrosoftSignInMissing));
  std::string authority = microsoft_authority(data);

  auto tokens = microsoft_token_request(authority,
                                        {{"client_id", *client_id},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", *stored},
                                         {"scope", std::string(kMicrosoftScopes)}},
                                        stop);
  if (!tokens) return fail(mail_error_text(tokens.error()));

  // Microsoft may hand out a new refresh token with any answer; the old one
  // can stop working, so the new one is kept before the open goes on.
  if (tokens->refresh_token && *tokens->refresh_token != *stored) {
    TRY(rows, store::load_connections(data));
    auto row = std::find_if(rows.begin(), rows.end(), [id](const auto& c) { return c.id == id; });
    if (row == rows.end()) return fail(std::string(kConnectionGone));
    std::string entry = row->secret_ref.value_or(store::connection_entry(id));
    TRY_VOID(data.secrets().set_secret(entry, *tokens->refresh_token));
    auto db = data.lock_db();
    TRY_VOID(store::set_secret_ref(*db, id, entry));
  }
  return std::move(tokens->access_token);
}

}  // namespace tamsolix::mail
