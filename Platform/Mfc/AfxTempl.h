// CArray<TYPE, ARG_TYPE> of the class library: a growable array of values with the MFC growth
// rule (SetSize's grow-by, or a step that grows with the array when none was given).
// Out-of-range element access is a verifier failure, as the debug library asserts.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Mfc/AfxObject.h"
#include "Win/Verifier.h"


template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
 public:
  CArray() = default;

  INT_PTR GetSize() const { return static_cast<INT_PTR>(data_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return data_.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }

  // newSize elements (new ones value-initialised); growBy -1 keeps the current step.
  void SetSize(INT_PTR newSize, INT_PTR growBy = -1) {
    if (growBy >= 0) growBy_ = growBy;
    if (newSize < 0) {
      Verifier::Fail("CArray::SetSize(%ld) with a negative size", static_cast<long>(newSize));
      return;
    }
    Reserve(newSize);
    data_.resize(static_cast<size_t>(newSize));
  }
  void RemoveAll() { data_.clear(); }
  void FreeExtra() { data_.shrink_to_fit(); }

  const TYPE& GetAt(INT_PTR i) const { return data_[Checked(i)]; }
  TYPE& GetAt(INT_PTR i) { return data_[Checked(i)]; }
  void SetAt(INT_PTR i, ARG_TYPE value) { data_[Checked(i)] = value; }
  TYPE& ElementAt(INT_PTR i) { return data_[Checked(i)]; }
  const TYPE& ElementAt(INT_PTR i) const { return data_[Checked(i)]; }
  TYPE& operator[](INT_PTR i) { return data_[Checked(i)]; }
  const TYPE& operator[](INT_PTR i) const { return data_[Checked(i)]; }
  TYPE* GetData() { return data_.empty() ? nullptr : data_.data(); }
  const TYPE* GetData() const { return data_.empty() ? nullptr : data_.data(); }

  void SetAtGrow(INT_PTR i, ARG_TYPE value) {
    if (i >= GetSize()) SetSize(i + 1);
    SetAt(i, value);
  }
  // Index of the new element.
  INT_PTR Add(ARG_TYPE value) {
    TYPE copy = value;  // the argument may be an element of this array
    Reserve(GetSize() + 1);
    data_.push_back(std::move(copy));
    return GetSize() - 1;
  }
  INT_PTR Append(const CArray& other) {
    INT_PTR first = GetSize();
    Reserve(first + other.GetSize());
    data_.insert(data_.end(), other.data_.begin(), other.data_.end());
    return first;
  }
  void Copy(const CArray& other) {
    if (&other != this) data_ = other.data_;
  }
  void InsertAt(INT_PTR i, ARG_TYPE value, INT_PTR count = 1) {
    if (i < 0 || count < 0) {
      Verifier::Fail("CArray::InsertAt(%ld, %ld)", static_cast<long>(i), static_cast<long>(count));
      return;
    }
    TYPE copy = value;
    if (i > GetSize()) SetSize(i);
    Reserve(GetSize() + count);
    data_.insert(data_.begin() + i, static_cast<size_t>(count), copy);
  }
  void RemoveAt(INT_PTR i, INT_PTR count = 1) {
    if (i < 0 || count < 0 || i + count > GetSize()) {
      Verifier::Fail("CArray::RemoveAt(%ld, %ld) on %ld elements", static_cast<long>(i), static_cast<long>(count),
                     static_cast<long>(GetSize()));
      return;
    }
    data_.erase(data_.begin() + i, data_.begin() + i + count);
  }

 private:
  size_t Checked(INT_PTR i) const {
    if (i < 0 || i >= GetSize()) {
      Verifier::Fail("CArray index %ld outside %ld elements", static_cast<long>(i), static_cast<long>(GetSize()));
      // Continuing would touch memory outside the array.
      std::abort();
    }
    return static_cast<size_t>(i);
  }
  void Reserve(INT_PTR needed) {
    if (static_cast<size_t>(needed) <= data_.capacity()) return;
    INT_PTR step = growBy_;
    if (step <= 0) step = std::clamp<INT_PTR>(GetSize() / 8, 4, 1024);
    data_.reserve(static_cast<size_t>(std::max(needed, GetSize() + step)));
  }

  std::vector<TYPE> data_;
  INT_PTR growBy_ = 0;
};
