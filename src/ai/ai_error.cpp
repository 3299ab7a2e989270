#include "ai/ai_error.h"

#include <charconv>
#include <cmath>

#include "ai/ai_json.h"
#include "ai/ai_texts.h"
#include "util/text.h"

namespace tamsolix::ai {
namespace {

constexpr std::size_t kDetailChars = 300;

std::string dollars(double amount) { return util::format_fixed(amount, 2); }

std::string detail_of(std::string_view body) {
  auto parsed = parse_json(body);
  if (parsed) {
    const Json* root = &*parsed;
    if (root->is_array() && !root->empty()) root = &(*root)[0];
    if (auto message = string_at(*root, "/error/message"))
      return util::truncate_chars(*message, kDetailChars);
  }
  return util::truncate_chars(body, kDetailChars);
}

}  // namespace

AiError AiError::cap_reached(double spent_usd, double cap_usd) {
  AiError e;
  e.kind = AiErrorKind::kCapReached;
  e.spent_usd = spent_usd;
  e.cap_usd = cap_usd;
  return e;
}

std::string ai_error_text(const AiError& e) {
  using texts::fill;
  std::string status = e.status ? std::to_string(*e.status) : std::string();
  switch (e.kind) {
    case AiErrorKind::kOther:
      return e.detail;
    case AiErrorKind::kKeyRefused:
      return fill(texts::kKeyRefused, {e.detail});
    case AiErrorKind::kNoFreeAllowance:
      return fill(texts::kNoFreeAllowance, {e.detail});
    case AiErrorKind::kUnknownModel:
      return fill(texts::kUnknownModel, {e.detail});
    case AiErrorKind::kTransient:
      if (!e.status) return fill(texts::kCouldNotReach, {e.detail});
      if (*e.status == 429) return fill(texts::kRateLimited, {e.detail});
      return fill(texts::kProviderProblem, {status, e.detail});
    case AiErrorKind::kRejected:
      return fill(texts::kRejected, {status, e.detail});
    case AiErrorKind::kUnreadable:
      return fill(texts::kUnreadable, {e.detail});
    case AiErrorKind::kCapReached:
      return fill(texts::kCapReached, {dollars(e.spent_usd), dollars(e.cap_usd)});
  }
  return e.detail;
}

AiError error_from_answer(std::uint16_t status, std::optional<double> retry_after_s,
                          std::string_view body) {
  AiError e;
  e.detail = detail_of(body);
  if (status == 401 || status == 403) {
    e.kind = AiErrorKind::kKeyRefused;
  } else if (status == 404) {
    e.kind = AiErrorKind::kUnknownModel;
  } else if (status == 429 && body.find("limit: 0") != std::string_view::npos) {
    e.kind = AiErrorKind::kNoFreeAllowance;
  } else if (status == 429 || (status >= 500 && status <= 599)) {
    e.kind = AiErrorKind::kTransient;
    e.status = status;
    e.retry_after_s = retry_after_s;
  } else {
    e.kind = AiErrorKind::kRejected;
    e.status = status;
  }
  return e;
}

AiError error_from_transport(const net::TransportError& failure) {
  AiError e;
  e.kind = AiErrorKind::kTransient;
  switch (failure.kind) {
    case net::TransportErrorKind::kTimedOut:
      e.detail = texts::kNoAnswerInTime;
      break;
    case net::TransportErrorKind::kConnect:
      e.detail = texts::kConnectionRefused;
      break;
    case net::TransportErrorKind::kStopped:
      return AiError::other(std::string(texts::kStopped));
    case net::TransportErrorKind::kTooLarge:
      // The same answer would come back just as large: no retry.
      e.kind = AiErrorKind::kUnreadable;
      e.detail = failure.text;
      break;
    default:
      // The client's texts never name the address.
      e.detail = failure.text;
      break;
  }
  return e;
}

std::optional<double> parse_retry_after(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  std::string text = trim(value);
  std::string_view v = text;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double seconds = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
  if (ec == std::errc::result_out_of_range && end == v.data() + v.size()) {
    // Too small to matter, or too large for any bound (and then beyond 30 s).
    if (v.starts_with('-')) return 0.0;
    auto e = v.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < v.size() && v[e + 1] == '-';
    return tiny ? 0.0 : HUGE_VAL;
  }
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  if (std::isnan(seconds) || seconds < 0) return 0.0;
  return seconds;
}

std::optional<double> read_retry_after(const net::HttpResponse& response) {
  auto value = response.header("retry-after");
  if (!value) return std::nullopt;
  return parse_retry_after(*value);
}

}  // namespace tamsolix::ai
