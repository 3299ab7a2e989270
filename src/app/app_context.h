#pragma once

// The application context: the fixed description of the program that the
// window shell starts with. Built once before the shell starts (on a thread
// with a large stack), immutable afterwards, shared by every part of the shell.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/asset_store.h"
#include "util/result.h"

namespace tamsolix::app {

struct AppContext {
  AssetStore files;
  // The pages' security policy as configured; a served page gets it extended
  // by a script directive (see page_serving.h).
  std::string policy;
  // "'sha256-…'" of every script file of the front end.
  std::vector<std::string> script_hashes;
  // The default window icon: 32 x 32 RGBA, rows top to bottom.
  std::vector<std::uint8_t> icon_rgba;
};

inline constexpr int kIconSize = 32;

// The configured policy: four directives joined by "; ".
std::string security_policy();

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string script_hash(std::string_view bytes);

// The default window icon: a light emblem on a dark slate square whose corners
// are transparent.
std::vector<std::uint8_t> default_icon_rgba();

// Builds the context from `files`; fails when the store has no "/index.html".
Result<std::shared_ptr<const AppContext>> build_app_context(AssetStore files);

// Builds the context of the files compiled into the program on a thread of its
// own with an 8 MiB stack, and waits for it.
Result<std::shared_ptr<const AppContext>> build_app_context_on_large_stack();

}  // namespace tamsolix::app
