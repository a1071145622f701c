// The framework's interface holder: releases what it holds when it goes or takes another, so a
// handler that ends by an exception leaks no COM object.
#pragma once

template <class T>
class DelphiInterface {
 public:
  DelphiInterface() = default;
  ~DelphiInterface() { Reset(); }
  DelphiInterface(const DelphiInterface&) = delete;
  DelphiInterface& operator=(const DelphiInterface&) = delete;

  T* operator->() const { return intf_; }
  operator T*() const { return intf_; }
  // For an out parameter: what was held is released first.
  T** operator&() {
    Reset();
    return &intf_;
  }
  void Reset() {
    if (intf_) intf_->Release();
    intf_ = nullptr;
  }

 private:
  T* intf_ = nullptr;
};
