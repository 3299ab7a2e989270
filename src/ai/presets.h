#pragma once

// The fixed table of AI presets the owner picks from when connecting an AI
// provider: four services on the internet, two model servers on this
// computer, and any other OpenAI-compatible server. A preset's id is the
// provider's name everywhere else (settings keys, usage rows).

#include <optional>
#include <span>
#include <string_view>

#include "util/json.h"

namespace tamsolix::ai {

// The API dialect a provider speaks.
enum class Wire { kOpenAi, kAnthropic };

std::string_view wire_name(Wire wire);  // "openai" or "anthropic"

struct AiPreset {
  std::string_view id;
  std::string_view label;
  Wire wire;
  std::string_view base_url;  // without a trailing "/"; empty for "custom"
  bool needs_key;
  bool local;  // runs on this computer: longer time limit, no cap, no cost
  std::optional<std::string_view> key_url;
};

// The seven presets in the order the window lists them.
std::span<const AiPreset> ai_presets();

// The preset with exactly that id, or nullptr.
const AiPreset* find_preset(std::string_view id);

// The `ai_presets` answer: one object per preset with "id", "label", "wire",
// "baseUrl", "needsKey", "local", "keyUrl" (null when none).
Json presets_json();

}  // namespace tamsolix::ai
