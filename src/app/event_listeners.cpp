#include "app/event_listeners.h"

#include <algorithm>

namespace tamsolix::app {

std::uint64_t EventListeners::listen(std::string_view event, std::uint64_t handler_id) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_id_++;
  auto it = byname_.find(event);
  if (it == byname_.end()) it = byname_.emplace(std::string(event), std::vector<Listener>{}).first;
  it->second.push_back({id, handler_id});
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t event_id) {
  std::lock_guard lock(mu_);
  auto it = byname_.find(event);
  if (it == byname_.end()) return;
  std::erase_if(it->second, [&](const Listener& l) { return l.event_id == event_id; });
}

std::vector<Listener> EventListeners::listeners(std::string_view event) const {
  std::lock_guard lock(mu_);
  auto it = byname_.find(event);
  return it == byname_.end() ? std::vector<Listener>{} : it->second;
}

void EventListeners::clear() {
  std::lock_guard lock(mu_);
  byname_.clear();
}

}  // namespace tamsolix::app
