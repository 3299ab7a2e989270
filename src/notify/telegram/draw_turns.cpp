#include "notify/telegram/draw_turns.h"

namespace tamsolix::notify::telegram {

bool DrawTurns::take_or_ask(std::int64_t id) {
  std::lock_guard lock(mu_);
  auto [it, taken] = held_.try_emplace(id, false);
  if (!taken) it->second = true;
  return taken;
}

bool DrawTurns::try_take(std::int64_t id) {
  std::lock_guard lock(mu_);
  return held_.try_emplace(id, false).second;
}

bool DrawTurns::end_or_look_again(std::int64_t id) {
  std::lock_guard lock(mu_);
  auto it = held_.find(id);
  if (it == held_.end()) return false;
  if (it->second) {
    it->second = false;
    return true;
  }
  held_.erase(it);
  return false;
}

void DrawTurns::drop(std::int64_t id) {
  std::lock_guard lock(mu_);
  held_.erase(id);
}

}  // namespace tamsolix::notify::telegram
