#include "app/update_state.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#ifndef TAMSOLIX_WEB_BASE
#define TAMSOLIX_WEB_BASE "https://www.ostrelvane.com"
#endif

namespace tamsolix::app {

Json update_info_json(const UpdateInfo& info) {
  return Json{{"version", info.version}, {"current", info.current}, {"url", info.url}};
}

std::optional<UpdateInfo> UpdateState::current_update() const {
  std::lock_guard lock(mu_);
  return latest_;
}

void UpdateState::set_latest(UpdateInfo info) {
  std::lock_guard lock(mu_);
  latest_ = std::move(info);
}

namespace {

std::uint64_t read_part(std::string_view part) {
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())))
    part.remove_prefix(1);
  while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())))
    part.remove_suffix(1);
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !std::isdigit(static_cast<unsigned char>(part.front()))) return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.push_back(read_part(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string package_kind() {
  return std::getenv("APPIMAGE") ? "linux-appimage" : "linux-deb";
}

std::string download_url() { return std::string(TAMSOLIX_WEB_BASE) + "/download/" + package_kind(); }

std::string default_notice_url() {
  return std::string(TAMSOLIX_WEB_BASE) + "/download/latest.json";
}

}  // namespace tamsolix::app
