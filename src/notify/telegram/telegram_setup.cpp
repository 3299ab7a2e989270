#include "notify/telegram/telegram_setup.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "commands/command_registry.h"
#include "notify/telegram/bot_api.h"
#include "notify/telegram/texts.h"
#include "store/connections.h"
#include "util/random_bytes.h"
#include "util/text.h"

namespace tamsolix::notify::telegram {
namespace {

Result<std::vector<std::int64_t>> telegram_connection_ids(store::DataState& data) {
  TRY(connections, store::load_connections(data));
  std::vector<std::int64_t> ids;
  for (const auto& c : connections) {
    if (c.kind == "telegram") ids.push_back(c.id);
  }
  return ids;
}

Result<void> remove_all(store::DataState& data, const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) TRY_VOID(store::remove_connection(data, id));
  return ok();
}

}  // namespace

std::string pairing_code_from(std::uint32_t drawn) {
  char code[8];
  std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(drawn % 1000000u));
  return code;
}

Result<std::string> telegram_setup(TelegramNotifier& notifier, std::string_view token,
                                   std::stop_token stop) {
  std::string trimmed(util::trim_unicode_space(token));
  // Always the public Bot API: a stored base address belongs to the old bot.
  TRY(me, telegram_call(kCallSeconds, Json::object(), std::nullopt, trimmed, "getMe", stop));
  std::string name(texts::kYourBot);
  if (me.is_object() && me.contains("username") && me["username"].is_string())
    name = me["username"].get<std::string>();

  TRY(older, telegram_connection_ids(notifier.data()));
  TelegramConfig fresh;
  fresh.bot_name = name;
  TRY(id, store::add_connection(notifier.data(), "telegram", texts::kConnectionName,
                                write_telegram_config(fresh), trimmed));
  static_cast<void>(id);
  TRY_VOID(remove_all(notifier.data(), older));
  return name;
}

Result<std::string> telegram_pair(TelegramNotifier& notifier) {
  TRY(settings, read_telegram_settings(notifier.data()));
  if (!settings) return fail(std::string(texts::kAddBotFirst));
  TRY(bytes, util::random_bytes(sizeof(std::uint32_t)));
  std::uint32_t drawn = 0;
  std::memcpy(&drawn, bytes.data(), sizeof drawn);
  std::string code = pairing_code_from(drawn);
  std::string until = format_rfc3339_utc(std::chrono::system_clock::now() + kPairingCodeLife);
  // Only the pairing keys change, in one hold of the lock: the poll loop may
  // be saving its own changes (offset, chat) at the same time.
  TRY(stored,
      update_telegram_config(notifier.data(), settings->connection_id, [&](TelegramConfig& c) {
        c.pairing_code = code;
        c.pairing_until = until;
        c.pairing_misses = 0;
        c.pairing_notice.reset();
      }));
  static_cast<void>(stored);
  return code;
}

Result<void> telegram_disconnect(TelegramNotifier& notifier) {
  TRY(ids, telegram_connection_ids(notifier.data()));
  return remove_all(notifier.data(), ids);
}

void register_telegram_commands(commands::CommandRegistry& registry) {
  using commands::Params;
  using commands::RunMode;
  registry.add("telegram_setup", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(tg, p.state<TelegramNotifier>("tg"));
    TRY(token, p.text("token"));
    TRY(name, telegram_setup(*tg, token));
    return Json(name);
  });
  registry.add("telegram_pair", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(tg, p.state<TelegramNotifier>("tg"));
    TRY(code, telegram_pair(*tg));
    return Json(code);
  });
  registry.add("telegram_disconnect", RunMode::kTask, [](Params& p) -> Result<Json> {
    TRY(tg, p.state<TelegramNotifier>("tg"));
    TRY_VOID(telegram_disconnect(*tg));
    return Json(nullptr);
  });
}

}  // namespace tamsolix::notify::telegram
