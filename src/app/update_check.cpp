#include "app/update_check.h"

#include <cstdlib>

#include "commands/app_handle.h"
#include "net/http_client.h"
#include "util/json_read.h"
#include "util/runtime.h"

namespace tamsolix::app {
namespace {

// The notice's "version"; any other key is ignored.
Result<std::string> read_notice(const std::string& body) {
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("not JSON");
  util::ObjectReader r(doc, "struct Latest");
  if (!r) return fail(r.error());
  return r.required("version", util::read_string);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

CheckOutcome check_for_update_once(const std::string& notice_url, UpdateState& state,
                                   const EmitFn& emit, std::chrono::milliseconds timeout,
                                   std::stop_token stop) {
  net::HttpClient client("Tamsolix/" + state.current_version(), timeout);
  net::HttpRequest request;
  request.url = notice_url;
  request.max_body = std::size_t{1} << 20;  // a notice is a few dozen bytes
  auto response = client.send(request, stop);
  if (!response) return CheckOutcome::kUnreachable;
  if (response->status < 200 || response->status > 299) return CheckOutcome::kBadStatus;
  auto version = read_notice(response->body);
  if (!version) return CheckOutcome::kUnreadable;
  if (!is_newer_version(*version, state.current_version())) return CheckOutcome::kNotNewer;
  UpdateInfo info{*version, state.current_version(), download_url()};
  state.set_latest(info);
  emit(kUpdateAvailableEvent, update_info_json(info));
  return CheckOutcome::kNewer;
}

void start_update_check(std::string notice_url, std::shared_ptr<UpdateState> state,
                        std::shared_ptr<commands::AppHandle> app) {
  util::spawn("update-check", [url = std::move(notice_url), state = std::move(state),
                               app = std::move(app)] {
    EmitFn emit = [&app](std::string_view event, const Json& payload) {
      (void)app->emit(event, payload);
    };
    for (;;) {
      check_for_update_once(url, *state, emit, kUpdateCheckTimeout);
      util::sleep_for(kUpdateCheckInterval, {});
    }
  });
}

std::string notice_url_from_environment() {
  const char* value = std::getenv("TAMSOLIX_LATEST_URL");
  if (value && valid_utf8(value)) return value;
  return default_notice_url();
}

}  // namespace tamsolix::app
