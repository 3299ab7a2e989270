#pragma once

// The shared state objects that start-up registers for the commands, at most
// one per type, found by type.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace tamsolix::commands {

class StateRegistry {
 public:
  // False (and nothing changes) when an object of that type is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The registered object, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tamsolix::commands
