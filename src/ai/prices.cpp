/*
 * Keeps token prices as JSON text in the settings table, one row per provider and model. Saving
 * and loading build the row's key with the same function, and each takes the database lock itself.
 */
#include "ai/prices.h"

#include <cmath>

#include "ai/ai_json.h"
#include "ai/ai_texts.h"
#include "store/settings.h"
#include "util/json_read.h"

namespace tamsolix::ai {

std::string price_key(std::string_view provider, std::string_view model) {
  return "price." + std::string(provider) + "." + std::string(model);
}

std::optional<Price> read_price(std::string_view stored) {
  auto value = parse_json(stored);
  if (!value) return std::nullopt;
  util::ObjectReader r(*value, "struct Price");
  if (!r) return std::nullopt;
  auto input = r.required("input", util::read_f64);
  auto output = r.required("output", util::read_f64);
  // Half a price counts as none: {"input": 3} gives nullopt, not an output price of 0.
  if (!input || !output) return std::nullopt;
  return Price{*input, *output};
}

std::string write_price(const Price& price) {
  Json j = Json::object();
  j["input"] = price.input;
  j["output"] = price.output;
  return j.dump();
}

std::optional<Price> load_price(store::DataState& data, std::string_view provider,
                                std::string_view model) {
  auto db = data.lock_db();
  auto stored = store::get_setting(*db, price_key(provider, model));
  // The outer test covers a failed lookup and the inner one a setting that is not there; the
  // caller cannot tell them apart.
  if (!stored || !*stored) return std::nullopt;
  return read_price(**stored);
}

Result<void> set_price(store::DataState& data, std::string_view provider, std::string_view model,
                       std::optional<double> input, std::optional<double> output) {
  std::string key = price_key(provider, model);
  auto db = data.lock_db();
  // One missing side is enough to delete the row. This runs before the range check, so a negative
  // input with no output clears the price instead of being refused.
  if (!input || !output) return db->run("DELETE FROM settings WHERE key = ?1", key);
  // A price that is not a finite number would be written as JSON null and
  // then read back as no price: refuse it like a negative one.
  auto usable = [](double d) { return std::isfinite(d) && d >= 0; };
  // Zero passes, so a model can be stored as costing 0 and 0, which is distinct from having no
  // price.
  if (!usable(*input) || !usable(*output)) return fail(std::string(texts::kPriceNegative));
  return store::put_setting(*db, key, write_price({*input, *output}));
}

}  // namespace tamsolix::ai
