// Keeps a periodic handler from stacking modal messages: timers keep firing
// while a message box runs its own message loop, so without a guard every tick
// would open another box on top of the one already shown.
//
//   if (auto open = nowMessageGuard.TryOpen()) ShowMessage(L"Now");
//
// The scope marks the message as open until it is destroyed, on every path.
#pragma once

#include <utility>

namespace kx {

class ModalMessageGuard {
 public:
  class Scope {
   public:
    Scope() = default;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope(Scope&& other) noexcept : guard_(std::exchange(other.guard_, nullptr)) {}
    Scope& operator=(Scope&& other) noexcept {
      if (this != &other) {
        Release();
        guard_ = std::exchange(other.guard_, nullptr);
      }
      return *this;
    }
    ~Scope() { Release(); }

    // True when this scope may show its message.
    explicit operator bool() const { return guard_ != nullptr; }

   private:
    friend class ModalMessageGuard;
    explicit Scope(ModalMessageGuard* guard) : guard_(guard) {}
    void Release() {
      if (guard_) guard_->open_ = false;
      guard_ = nullptr;
    }
    ModalMessageGuard* guard_ = nullptr;
  };

  // An engaged scope when no message of this guard is open, else an empty one.
  Scope TryOpen() {
    if (open_) return Scope();
    open_ = true;
    return Scope(this);
  }

  bool IsOpen() const { return open_; }

 private:
  bool open_ = false;
};

}  // namespace kx
