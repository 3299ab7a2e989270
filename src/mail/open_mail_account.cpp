#include "mail/open_mail_account.h"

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

// The Microsoft token request joins here: client id, stored refresh token,
// the token endpoint, and the write-back of a replaced refresh token. Until
// this copy has a Microsoft client id built in, a Microsoft mailbox cannot be
// opened, which is what the first of those steps answers.
Result<std::string> refresh_access_token(store::DataState&, std::int64_t, std::stop_token) {
  return fail(std::string(kNoMicrosoftSignIn));
}

}  // namespace tamsolix::mail
