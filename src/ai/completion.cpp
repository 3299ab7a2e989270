/*
 * Runs one prompt against a provider and books what it cost. request_completion calls attempt,
 * which builds the request in the provider's dialect, sends it and turns the reply into a
 * Completion or an AiError. A transient failure goes through next_delay to a pause and a new
 * attempt, while an answer or a lasting failure leaves the loop. cost_of has to run before
 * write_usage_row, because the row carries the cost.
 */
#include "ai/completion.h"

#include <cmath>

#include "ai/prices.h"
#include "ai/wire.h"
#include "util/runtime.h"

namespace tamsolix::ai {
namespace {

Result<Completion, AiError> attempt(const AiProvider& provider, const CompletionRequest& request,
                                    std::stop_token stop) {
  WireRequest wire = wire_request(provider, request);
  net::HttpRequest http;
  http.method = "POST";
  http.url = std::move(wire.url);
  http.headers = std::move(wire.headers);
  http.headers.emplace_back("Content-Type", "application/json");
  http.body = wire.body.dump();

  // The time limit counts per attempt, so a call of three attempts can last three timeouts plus
  // its two waits.
  auto answer = ai_http_client(provider.timeout).send(http, stop);
  if (!answer) return fail(error_from_transport(answer.error()));
  auto status = answer->status;
  if (status < 200 || status > 299) {
    return fail(error_from_answer(static_cast<std::uint16_t>(status), read_retry_after(*answer),
                                  answer->body));
  }
  return read_wire_answer(provider.wire, answer->body, request);
}

// The delay before the next attempt: the provider's Retry-After, else our own
// wait; none when that is longer than we are willing to wait.
std::optional<std::chrono::milliseconds> next_delay(const AiError& error,
                                                    std::chrono::milliseconds wait) {
  double seconds =
      error.retry_after_s ? *error.retry_after_s : std::chrono::duration<double>(wait).count();
  // The negated comparison also catches a NaN, which would otherwise reach llround. Exactly 30 s
  // still passes.
  if (!(seconds <= static_cast<double>(kLongestWait.count()))) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

std::optional<double> cost_of(store::DataState& data, const AiProvider& provider,
                              const CompletionRequest& request, const Completion& c) {
  // A reported cost below zero (or not finite) would lower the month's spend
  // and could defeat the cap: it counts as unknown, like a missing price.
  if (c.reported_cost_usd) {
    if (std::isfinite(*c.reported_cost_usd) && *c.reported_cost_usd >= 0.0)
      return c.reported_cost_usd;
    return std::nullopt;
  }
  // Reached without a reported cost: a local server that does report one has that figure used
  // instead of 0.
  if (provider.local) return 0.0;
  // Priced under the model that was asked for: the answer may name a dated
  // variant for which the owner stored no price.
  auto price = load_price(data, provider.provider, request.model);
  if (!price) return std::nullopt;
  // Prices are per million tokens: 1000 in at 1.0 and 500 out at 2.0 give 2000 / 1,000,000 =
  // 0.002.
  return (static_cast<double>(c.in_tokens) * price->input +
          static_cast<double>(c.out_tokens) * price->output) /
         1'000'000.0;
}

Result<void> write_usage_row(store::DataState& data, const AiProvider& provider,
                             const std::optional<std::string>& job_id, const Completion& c,
                             std::optional<double> cost) {
  auto db = data.lock_db();
  // Stores c.model, the name the answer gave, which can differ from the requested name that
  // cost_of looks up.
  return db->run(
      "INSERT INTO ai_usage(job_id, provider, model, in_tokens, out_tokens, cost_usd) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      job_id, provider.provider, c.model, static_cast<std::int64_t>(c.in_tokens),
      static_cast<std::int64_t>(c.out_tokens), cost);
}

}  // namespace

net::HttpClient ai_http_client(std::chrono::milliseconds timeout) {
  return net::http_client_builder().with_timeout(timeout).build();
}

Result<AiAnswer, AiError> request_completion(store::DataState& data, const AiProvider& provider,
                                             const CompletionRequest& request,
                                             const std::optional<std::string>& job_id,
                                             std::chrono::milliseconds first_wait,
                                             std::stop_token stop, const WaitFn& wait) {
  auto started = std::chrono::steady_clock::now();
  auto pause = wait ? wait : WaitFn(util::sleep_for);
  auto delay = first_wait;

  Result<Completion, AiError> result = attempt(provider, request, stop);
  // attempts counts the requests already made, so with a limit of 3 the body runs at most twice.
  for (int attempts = 1; !result && result.error().is_transient() && attempts < kMaxAttempts;
       ++attempts) {
    auto next = next_delay(result.error(), delay);
    if (!next) break;
    if (!pause(*next, stop))
      return fail(error_from_transport({net::TransportErrorKind::kStopped, {}}));
    // Doubles even when a Retry-After replaced this wait: with a first wait of 2 s, a Retry-After
    // of 1 s is followed by 4 s, not 2 s.
    delay *= 2;
    result = attempt(provider, request, stop);
  }
  if (!result) return fail(std::move(result).error());

  AiAnswer answer;
  answer.completion = std::move(*result);
  answer.cost_usd = cost_of(data, provider, request, answer.completion);
  // The provider has already answered here. A failed insert drops the answer and is not retried,
  // since the loop is over.
  if (auto stored = write_usage_row(data, provider, job_id, answer.completion, answer.cost_usd);
      !stored) {
    return fail(AiError::other(std::move(stored).error()));
  }
  answer.ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
  return answer;
}

}  // namespace tamsolix::ai
