#pragma once

// The page's event subscriptions of one window: each `listen` gives a fresh
// event id that remembers the page's handler id; an event goes to the page
// once per listener. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsolix::app {

struct Listener {
  std::uint64_t event_id;
  std::uint64_t handler_id;
};

class EventListeners {
 public:
  std::uint64_t listen(std::string_view event, std::uint64_t handler_id);
  void unlisten(std::string_view event, std::uint64_t event_id);
  std::vector<Listener> listeners(std::string_view event) const;
  // Forgets every subscription: a new page starts with none (its handler ids
  // begin again at 1, and an old page's would reach the new page's handlers).
  void clear();

 private:
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;                                       // GUARDED_BY(mu_)
  std::map<std::string, std::vector<Listener>, std::less<>> byname_;  // GUARDED_BY(mu_)
};

}  // namespace tamsolix::app
