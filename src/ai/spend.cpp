#include "ai/spend.h"

#include <charconv>
#include <cmath>

#include "ai/ai_texts.h"
#include "store/settings.h"

namespace tamsolix::ai {

std::optional<double> read_cap(std::string_view stored) {
  std::string_view v = stored;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double cap = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), cap);
  if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(cap)) return std::nullopt;
  return cap;
}

std::string cap_text(double cap) {
  if (cap == 0) cap = 0;  // -0 is written "0"
  char buf[400];          // the largest double in fixed notation has 309 digits
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cap, std::chars_format::fixed);
  return std::string(buf, ec == std::errc() ? end : buf);
}

Result<MonthSpend> ai_spend_this_month(store::DataState& data) {
  auto db = data.lock_db();
  MonthSpend out;
  TRY(stored, store::get_setting(*db, kCapKey));
  if (stored) out.cap_usd = read_cap(*stored);

  // A cost below zero or past any real figure (rows written before such
  // costs were refused) counts as unknown, never as a credit against the cap.
  TRY(st, db->prepare(
              "SELECT COALESCE(SUM(CASE WHEN cost_usd BETWEEN 0 AND 1e308 THEN cost_usd END), 0), "
              "COUNT(*), "
              "COALESCE(SUM(cost_usd IS NULL OR NOT cost_usd BETWEEN 0 AND 1e308), 0), "
              "COALESCE(SUM(in_tokens), 0), COALESCE(SUM(out_tokens), 0) "
              "FROM ai_usage "
              "WHERE strftime('%Y-%m', at, 'localtime') = strftime('%Y-%m', 'now', 'localtime')"));
  TRY(row, st.step());
  if (row) {
    out.spend.known_usd = st.real(0);
    out.spend.calls = st.int64(1);
    out.spend.unknown_price_calls = st.int64(2);
    out.spend.in_tokens = st.int64(3);
    out.spend.out_tokens = st.int64(4);
  }
  return out;
}

Result<void, AiError> check_monthly_cap(store::DataState& data, const AiProvider& provider) {
  if (provider.local) return {};
  auto month = ai_spend_this_month(data);
  if (!month) return fail(AiError::other(std::move(month).error()));
  if (month->cap_usd && month->spend.known_usd >= *month->cap_usd)
    return fail(AiError::cap_reached(month->spend.known_usd, *month->cap_usd));
  return {};
}

Result<void> set_monthly_cap(store::DataState& data, std::optional<double> cap_usd) {
  if (cap_usd && (!std::isfinite(*cap_usd) || *cap_usd < 0))
    return fail(std::string(texts::kCapNotPositive));
  // Far past any monthly AI bill: a typing slip, and a figure the window
  // would show as hundreds of digits.
  if (cap_usd && *cap_usd > kCapMaxUsd) return fail(std::string(texts::kCapTooLarge));
  auto db = data.lock_db();
  if (!cap_usd) return db->run("DELETE FROM settings WHERE key = ?1", kCapKey);
  return store::put_setting(*db, kCapKey, cap_text(*cap_usd));
}

Json spend_json(const MonthSpend& month) {
  Json m = Json::object();
  m["knownUsd"] = month.spend.known_usd;
  m["calls"] = month.spend.calls;
  m["unknownPriceCalls"] = month.spend.unknown_price_calls;
  m["inTokens"] = month.spend.in_tokens;
  m["outTokens"] = month.spend.out_tokens;
  Json j = Json::object();
  j["month"] = std::move(m);
  j["capUsd"] = or_null(month.cap_usd);
  return j;
}

}  // namespace tamsolix::ai
