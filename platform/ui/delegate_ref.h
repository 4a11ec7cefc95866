#pragma once
// A delegate the holder does not own. Screens hand themselves to their
// fields, tables and alerts as delegates, and those views can outlive them:
// a view stays in the hierarchy, or in the window as its first responder,
// after the controller that set it up is gone. So every delegate base
// carries a token that dies with it (Delegated), and the holder keeps the
// pointer together with a weak reference to that token (DelegateRef): once
// the delegate is destroyed the holder sees no delegate at all, as if it had
// been reset, instead of calling into freed memory.
//
// Main thread only, like the views that hold these.

#include <memory>

namespace platform {

class Delegated {
 public:
  Delegated() : alive_(std::make_shared<char>()) {}
  // A copy is a different object with its own lifetime.
  Delegated(const Delegated&) : Delegated() {}
  Delegated& operator=(const Delegated&) { return *this; }
  virtual ~Delegated() = default;

  std::weak_ptr<const void> delegateAlive() const { return alive_; }

 private:
  std::shared_ptr<char> alive_;
};

template <class T>
class DelegateRef {
 public:
  DelegateRef() = default;
  DelegateRef(T* d) { *this = d; }  // NOLINT(google-explicit-constructor): set like the raw pointer it replaces
  DelegateRef& operator=(T* d) {
    ptr_ = d;
    alive_ = d ? static_cast<const Delegated*>(d)->delegateAlive() : std::weak_ptr<const void>{};
    return *this;
  }
  // The delegate, or null once it has been destroyed.
  T* get() const { return alive_.expired() ? nullptr : ptr_; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }

 private:
  T* ptr_ = nullptr;
  std::weak_ptr<const void> alive_;
};

}  // namespace platform
