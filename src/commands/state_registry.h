#pragma once
// The shared state objects, one per type, registered once at set-up and kept
// until the program ends. Commands receive them by reference.
//
// Threading: registration and look-up happen on the main thread.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace lumivane::commands {

class StateRegistry {
 public:
  // Registers the object for its type. A type that is already registered
  // keeps its first object; the new one is dropped and false is returned.
  template <class T>
  bool manage(std::unique_ptr<T> state) {
    return states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)))
        .second;
  }

  // The registered object of type T, or nullptr.
  template <class T>
  [[nodiscard]] T* try_get() const {
    const auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace lumivane::commands
