#pragma once
#include <functional>
#include <utility>

namespace talv {

// The stop signal of one running local relay: firing it, or dropping it, ends the relay's accept loop.
// Move-only; the stop function is called at most once, from any thread.
class RelayHandle {
 public:
  RelayHandle() = default;
  explicit RelayHandle(std::function<void()> stop) : stop_(std::move(stop)) {}
  RelayHandle(RelayHandle&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
  RelayHandle& operator=(RelayHandle&& other) noexcept {
    if (this != &other) {
      fire();
      stop_ = std::exchange(other.stop_, nullptr);
    }
    return *this;
  }
  RelayHandle(const RelayHandle&) = delete;
  RelayHandle& operator=(const RelayHandle&) = delete;
  ~RelayHandle() { fire(); }

  void fire() {
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }

 private:
  std::function<void()> stop_;
};

}  // namespace talv
