#pragma once
// Locked<T>: a value with a mutex of its own. Shared state is kept field by
// field in these, so each lock guards exactly one value and the lock order of
// the callers stays visible in the code.

#include <mutex>
#include <utility>

namespace lumivane {

template <class T>
class Locked {
 public:
  // Holds the lock for as long as it lives and gives access to the value.
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  // Builds the value in place, for values that cannot move (they hold locks).
  template <class... Args>
  explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  [[nodiscard]] Guard lock() { return Guard(mutex_, value_); }

  // Copies the value out under the lock (for small plain values).
  [[nodiscard]] T get() {
    std::lock_guard guard(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace lumivane
