// A counted reference to an object of the network stack.
//
// tvSmartPtr<T> holds a T* (T derived from tvIUnknown) and keeps one reference on
// it; tvSmartPtr<> holds any object. For protocol layers the held pointer is the
// layer's public interface, not its layer interface. Not thread-safe itself.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "ndx/nodrixqos/core/tvClassFactory.h"
#include "ndx/nodrixqos/core/tvIUnknown.h"

template <class T = tvIUnknown>
class tvSmartPtr {
 public:
  tvSmartPtr() = default;
  // Holds p and takes a reference when it is not null.
  tvSmartPtr(T* p) : ptr_(p) {  // NOLINT(google-explicit-constructor): raw pointers convert, as before
    if (ptr_) ptr_->AddRef();
  }
  tvSmartPtr(const tvSmartPtr& other) : tvSmartPtr(other.ptr_) {}
  tvSmartPtr(tvSmartPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  tvSmartPtr(const tvSmartPtr<U>& other) : tvSmartPtr(static_cast<T*>(other.get())) {}
  ~tvSmartPtr() {
    static_assert(std::is_base_of_v<tvIUnknown, T>, "tvSmartPtr holds objects of the network stack");
    reset();
  }

  // Assigning the pointer already held changes no count.
  tvSmartPtr& operator=(T* p) {
    if (p == ptr_) return *this;
    T* old = std::exchange(ptr_, p);
    if (ptr_) ptr_->AddRef();
    if (old) old->Release();
    return *this;
  }
  tvSmartPtr& operator=(const tvSmartPtr& other) { return *this = other.ptr_; }
  tvSmartPtr& operator=(tvSmartPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases the held object (which may delete it) and empties the pointer.
  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }

  // Releases what is held, then creates a new object of the class and holds it at
  // count 1. False (and empty) for an unknown id or a class that is not a T.
  bool CreateInstance(int32_t classId) {
    reset();
    tvIUnknown* object = tvCreateObject(classId);
    if (!object) return false;
    T* typed = dynamic_cast<T*>(object);
    if (!typed) {
      object->AddRef();
      object->Release();
      return false;
    }
    *this = typed;
    return true;
  }

  // Asks the held object for an interface. Empty: false; otherwise true when the
  // object answered with a status that is not negative.
  bool QueryInterface(int32_t iid, void** out) const {
    if (!ptr_) return false;
    return ptr_->QueryInterface(iid, out) >= 0;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T, class U>
bool operator==(const tvSmartPtr<T>& a, const tvSmartPtr<U>& b) {
  return a.get() == b.get();
}
