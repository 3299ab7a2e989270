#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mail_config.h"
#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::mail {

// The last steps of adding a tested mailbox: refuses an address that is
// connected already (ASCII letters compared without case) with
// `already_connected` ("{}": the address), then saves the row with `secret` in
// the keychain; the new id. Both steps run under one lock shared by every
// command that adds a mailbox, so that of two adds of one address that finish
// their tests together only the first is saved.
Result<std::int64_t> save_new_mailbox(store::DataState& data, const MailConfig& config,
                                      const std::string& secret,
                                      std::string_view already_connected);

}  // namespace tamsolix::mail
