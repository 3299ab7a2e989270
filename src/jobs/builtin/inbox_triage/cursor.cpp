#include "jobs/builtin/inbox_triage/cursor.h"

#include <ctime>
#include <limits>

#include "util/json_read.h"

namespace tamsolix::jobs::triage {

std::optional<Cursor> read_cursor(const Json& state, std::int64_t connection_id) {
  if (!state.is_object()) return std::nullopt;
  auto mailbox = state.find("mailbox");
  if (mailbox == state.end() || !mailbox->is_number_integer()) return std::nullopt;
  if (mailbox->get<std::int64_t>() != connection_id) return std::nullopt;
  auto cursor = state.find("cursor");
  if (cursor == state.end() || !cursor->is_object()) return std::nullopt;
  auto validity = cursor->find("uidValidity");
  auto last = cursor->find("lastUid");
  if (validity == cursor->end() || last == cursor->end()) return std::nullopt;
  auto v = util::read_u32(*validity);
  auto l = util::read_u32(*last);
  if (!v || !l) return std::nullopt;
  return Cursor{*v, *l};
}

void write_cursor(Json& state, std::int64_t connection_id, const Cursor& cursor) {
  if (!state.is_object()) state = Json::object();
  state["mailbox"] = connection_id;
  state["cursor"] = Json{{"uidValidity", cursor.uid_validity}, {"lastUid", cursor.last_uid}};
}

std::string search_criterion(const std::optional<Cursor>& usable,
                             std::chrono::system_clock::time_point now) {
  if (usable) {
    std::uint32_t from = usable->last_uid == std::numeric_limits<std::uint32_t>::max()
                             ? usable->last_uid
                             : usable->last_uid + 1;
    return "UID " + std::to_string(from) + ":*";
  }
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(now - kLookBack);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char day[3];
  std::snprintf(day, sizeof day, "%02d", utc.tm_mday);
  return "SINCE " + std::string(day) + "-" + kMonths[utc.tm_mon] + "-" +
         std::to_string(utc.tm_year + 1900);
}

}  // namespace tamsolix::jobs::triage
