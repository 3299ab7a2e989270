#include "invoices/stages.h"

#include <limits>

#include "invoices/texts.h"
#include "store/settings.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

const StageList kDefaultStages = {3, 10, 21};

std::optional<std::uint32_t> read_days(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

StageList reminder_stages(store::DataState& data) {
  auto db = data.lock_db();
  auto stored = store::get_setting(*db, kStagesSettingKey);
  if (!stored || !*stored) return kDefaultStages;
  auto parsed = parse_reminder_stages(**stored);
  return parsed ? *parsed : kDefaultStages;
}

Result<StageList> parse_reminder_stages(std::string_view text) {
  StageList stages;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ';') continue;
    std::string_view piece = util::trim_unicode_space(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    auto days = read_days(piece);
    if (!days) return fail(util::format_text(texts::kStagesNotNumber, {util::quote_start(piece)}));
    stages.push_back(*days);
  }
  if (stages.empty() || stages.size() > 3) return fail(std::string(texts::kStagesCount));
  for (auto d : stages) {
    if (d < 1 || d > 365) return fail(std::string(texts::kStagesRange));
  }
  for (std::size_t k = 1; k < stages.size(); ++k) {
    if (stages[k] <= stages[k - 1]) return fail(std::string(texts::kStagesOrder));
  }
  return stages;
}

std::string join_stages(const StageList& stages) {
  std::string out;
  for (std::size_t k = 0; k < stages.size(); ++k) {
    if (k > 0) out += ',';
    out += std::to_string(stages[k]);
  }
  return out;
}

}  // namespace tamsolix::invoices
