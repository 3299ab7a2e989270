/*
 * Holds the provider presets in one constant table and offers it as a span, by id lookup and as
 * JSON. All three read the same rows, so a change to a row or to the row order shows in each of
 * them.
 */
#include "ai/presets.h"

#include <array>

namespace tamsolix::ai {
namespace {

// The row count is part of the type: an eighth row does not compile until the 7 is raised, while
// removing a row without lowering it leaves a blank preset with an empty id at the end.
constexpr std::array<AiPreset, 7> kPresets = {{
    {"gemini", "Google Gemini (free key)", Wire::kOpenAi,
     "https://generativelanguage.googleapis.com/v1beta/openai", true, false,
     "https://aistudio.google.com/app/apikey"},
    {"openai", "OpenAI", Wire::kOpenAi, "https://api.openai.com/v1", true, false,
     "https://platform.openai.com/api-keys"},
    {"anthropic", "Anthropic (Claude)", Wire::kAnthropic, "https://api.anthropic.com/v1", true,
     false, "https://console.anthropic.com/settings/keys"},
    {"openrouter", "OpenRouter", Wire::kOpenAi, "https://openrouter.ai/api/v1", true, false,
     "https://openrouter.ai/keys"},
    {"ollama", "Ollama (on this computer)", Wire::kOpenAi, "http://127.0.0.1:11434/v1", false, true,
     std::nullopt},
    {"lmstudio", "LM Studio (on this computer)", Wire::kOpenAi, "http://127.0.0.1:1234/v1", false,
     true, std::nullopt},
    {"custom", "Other (OpenAI-compatible)", Wire::kOpenAi, "", false, false, std::nullopt},
}};

}  // namespace

std::string_view wire_name(Wire wire) { return wire == Wire::kAnthropic ? "anthropic" : "openai"; }

std::span<const AiPreset> ai_presets() { return kPresets; }

const AiPreset* find_preset(std::string_view id) {
  for (const auto& p : kPresets) {
    // p is a reference into the static table, so the pointer stays valid after the return; a
    // by-value loop variable would leave it dangling.
    if (p.id == id) return &p;
  }
  return nullptr;
}

Json presets_json() {
  Json out = Json::array();
  for (const auto& p : kPresets) {
    Json j = Json::object();
    j["id"] = p.id;
    j["label"] = p.label;
    j["wire"] = wire_name(p.wire);
    j["baseUrl"] = p.base_url;
    j["needsKey"] = p.needs_key;
    j["local"] = p.local;
    j["keyUrl"] = or_null(p.key_url);
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace tamsolix::ai
