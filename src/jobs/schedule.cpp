/*
 * Converts a timetable between JSON text, the Schedule variant and the run times of one date.
 * Reading checks the shape alone, so a Schedule may hold an n of 0 or an unreadable time until
 * validate_schedule has passed it. schedule_slots does not depend on that check and copes with
 * such values itself. Validation and slots both read time texts through parse_hhmm, so they agree
 * on which ones are readable. No state is kept between calls.
 */
#include "jobs/schedule.h"

#include <set>

#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::jobs {
namespace {

constexpr std::string_view kNotATime = "' is not a time like 08:30";

// The order shows in the refusal of an unknown type, which lists the names as they stand here.
const std::vector<std::string_view> kTypeNames = {"every_hours", "daily", "weekdays"};
const std::vector<std::string_view> kEveryHoursFields = {"n", "from", "to"};
const std::vector<std::string_view> kAtFields = {"at"};

// One or two digits, the whole text.
bool read_small_number(std::string_view s, int& out) {
  // At most two digits keeps the result within 0 to 99, so the sum below cannot overflow. Refusing
  // the empty text is what makes "8:" and ":30" fail.
  if (s.empty() || s.size() > 2) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "type" is let through here because the field lists leave it out. The first unknown key ends the
// check.
Result<void> check_fields(const Json& object, const std::vector<std::string_view>& fields) {
  for (const auto& [key, _] : object.items()) {
    if (key == "type") continue;
    bool known = false;
    for (auto f : fields) known = known || f == key;
    if (!known) return fail(util::unknown_field(key, fields));
  }
  return ok();
}

void slots_every_hours(const EveryHours& s, std::vector<util::TimeOfDay>& out) {
  auto from = parse_hhmm(s.from);
  auto to = parse_hhmm(s.to);
  if (!from || !to) return;
  // A stored n outside 1..24 never passed validation; step at least an hour
  // so that the walk always ends. In 64 bits: n is any 32-bit value there,
  // and n × 60 in an int turned negative past 35.8 million, so that the walk
  // never ended. A day holds at most 24 steps of an hour.
  const std::int64_t step = static_cast<std::int64_t>(std::max<std::uint32_t>(s.n, 1u)) * 60;
  // Counted in minutes since midnight: n 2 from 07:00 to 20:00 goes 420, 540 and so on to 1140,
  // then stops because 1260 is past 1200.
  std::int64_t slot = from->minutes();
  // The start is a slot before any comparison with the end, so an unvalidated 21:00 to 20:00 still
  // gives 21:00.
  out.push_back(*from);
  for (int steps = 0; steps < 24; ++steps) {
    std::int64_t next = slot + step;
    if (next >= 24 * 60 || next > to->minutes()) break;
    slot = next;
    out.push_back(util::TimeOfDay{static_cast<int>(slot / 60), static_cast<int>(slot % 60)});
  }
}

}  // namespace

Result<util::TimeOfDay> parse_hhmm(std::string_view text) {
  std::string_view t = util::trim_unicode_space(text);
  // Splits at the first colon, so "08:30:00" leaves "30:00" as the minutes, which is too long to
  // be read.
  auto colon = t.find(':');
  int hour = 0, minute = 0;
  if (colon == std::string_view::npos || !read_small_number(t.substr(0, colon), hour) ||
      !read_small_number(t.substr(colon + 1), minute) || hour > 23 || minute > 59) {
    return fail("'" + util::quote_start(text) + std::string(kNotATime));
  }
  return util::TimeOfDay{hour, minute};
}

Result<void> validate_schedule(const Schedule& schedule) {
  if (const auto* e = std::get_if<EveryHours>(&schedule)) {
    if (e->n < 1 || e->n > 24) return fail("every N hours: N must be between 1 and 24");
    TRY(from, parse_hhmm(e->from));
    TRY(to, parse_hhmm(e->to));
    // Compares times, not texts: "9:15" comes before "10:00" although it sorts after it. Equal
    // times pass and give one slot.
    if (from > to) return fail("the start time must be before the end time");
    return ok();
  }
  const std::string& at = std::holds_alternative<Daily>(schedule) ? std::get<Daily>(schedule).at
                                                                  : std::get<Weekdays>(schedule).at;
  TRY(time, parse_hhmm(at));
  (void)time;
  return ok();
}

Result<Schedule> read_schedule(const Json& value) {
  util::ObjectReader r(value, "internally tagged enum Schedule");
  if (!r) return fail(r.error());
  TRY(type, r.required("type", [](const Json& v) { return util::read_variant(v, kTypeNames); }));
  if (type == "every_hours") {
    // Runs before the required fields are read, so an unknown field is reported ahead of a missing
    // one.
    TRY_VOID(check_fields(value, kEveryHoursFields));
    TRY(n, r.required("n", util::read_u32));
    TRY(from, r.required("from", util::read_string));
    TRY(to, r.required("to", util::read_string));
    return Schedule(EveryHours{n, std::move(from), std::move(to)});
  }
  TRY_VOID(check_fields(value, kAtFields));
  TRY(at, r.required("at", util::read_string));
  if (type == "daily") return Schedule(Daily{std::move(at)});
  return Schedule(Weekdays{std::move(at)});
}

Result<Schedule> parse_schedule(std::string_view json_text) {
  // The object form keeps only the last of two equal keys, so repeats are
  // caught while parsing.
  std::vector<std::set<std::string>> seen;
  std::string repeated;
  // Keeps one set of keys per open object, so a key may recur at another depth without counting as
  // a repeat. Returning true keeps the parsed value.
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && !seen.empty() && repeated.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (!seen.back().insert(key).second) repeated = key;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(json_text.begin(), json_text.end(), watch);
  } catch (const Json::exception& e) {
    return fail(std::string(e.what()));
  }
  // Comes after the parse, so a syntax error wins over a repeated key, and a repeated key wins
  // over a wrong shape.
  if (!repeated.empty()) return fail("duplicate field `" + repeated + "`");
  return read_schedule(value);
}

Json schedule_to_json(const Schedule& schedule) {
  Json out = Json::object();
  if (const auto* e = std::get_if<EveryHours>(&schedule)) {
    out["type"] = "every_hours";
    out["n"] = e->n;
    out["from"] = e->from;
    out["to"] = e->to;
  } else if (const auto* d = std::get_if<Daily>(&schedule)) {
    out["type"] = "daily";
    out["at"] = d->at;
  } else {
    out["type"] = "weekdays";
    out["at"] = std::get<Weekdays>(schedule).at;
  }
  return out;
}

std::string write_schedule(const Schedule& schedule) { return schedule_to_json(schedule).dump(); }

std::vector<util::TimeOfDay> schedule_slots(const Schedule& schedule, util::LocalDate date) {
  std::vector<util::TimeOfDay> out;
  if (const auto* e = std::get_if<EveryHours>(&schedule)) {
    slots_every_hours(*e, out);
    return out;
  }
  if (const auto* w = std::get_if<Weekdays>(&schedule)) {
    std::chrono::weekday wd{std::chrono::sys_days(date)};
    // Only this kind of schedule looks at the date; the others give the same slots on any day.
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) return out;
    if (auto t = parse_hhmm(w->at)) out.push_back(*t);
    return out;
  }
  if (auto t = parse_hhmm(std::get<Daily>(schedule).at)) out.push_back(*t);
  return out;
}

}  // namespace tamsolix::jobs
