#include "mail/save_new_mailbox.h"

#include <mutex>

#include "store/connections.h"
#include "util/text.h"

namespace tamsolix::mail {

Result<std::int64_t> save_new_mailbox(store::DataState& data, const MailConfig& config,
                                      const std::string& secret,
                                      std::string_view already_connected) {
  static std::mutex check_and_save;
  std::lock_guard lock(check_and_save);
  TRY(rows, store::load_connections(data));
  for (const auto& row : rows) {
    if (row.kind != "mail") continue;
    auto existing = parse_mail_config(row.config_json);
    if (existing && util::equals_ignoring_ascii_case(existing->email, config.email))
      return fail(util::format_text(already_connected, {config.email}));
  }
  return store::add_connection(data, "mail", config.email, write_mail_config(config), secret);
}

}  // namespace tamsolix::mail
