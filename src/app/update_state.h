#pragma once

// What is known about a newer version. Built by the setup hook with the
// running version, registered for the commands in both modes; the update
// check fills `latest`. The mutex is held only for a copy or a replacement.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tamsolix::app {

struct UpdateInfo {
  std::string version;  // as the notice states it
  std::string current;  // the running version
  std::string url;      // the download page for this kind of package

  bool operator==(const UpdateInfo&) const = default;
};

Json update_info_json(const UpdateInfo& info);

class UpdateState {
 public:
  explicit UpdateState(std::string current_version)
      : current_version_(std::move(current_version)) {}

  const std::string& current_version() const { return current_version_; }
  std::optional<UpdateInfo> current_update() const;
  void set_latest(UpdateInfo info);

 private:
  const std::string current_version_;
  mutable std::mutex mu_;
  std::optional<UpdateInfo> latest_;  // GUARDED_BY(mu_)
};

// Split at ".", each part trimmed and read as an unsigned 64-bit decimal
// (a leading "+" allowed); anything else counts as 0.
std::vector<std::uint64_t> parse_version(std::string_view text);

// Whether `candidate` is newer than `current`, comparing part by part with
// missing parts as 0 (so 1.2 equals 1.2.0, and 1.10 is newer than 1.9).
bool is_newer_version(std::string_view candidate, std::string_view current);

// "linux-appimage" when APPIMAGE is set (to anything), else "linux-deb".
std::string package_kind();

// The maker's download base ("…/download/") followed by the package kind.
std::string download_url();

// The built-in address of the update notice ("…/download/latest.json").
std::string default_notice_url();

}  // namespace tamsolix::app
