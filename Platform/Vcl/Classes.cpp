/*
 * Implements a string list over a vector, kept either in insertion order or in the order of
 * AnsiCompareText. An edit checks the index it was given, alters the vector and only then calls
 * OnChange, so a handler sees the finished list. Sorting, sorted insertion and lookup share one
 * case-insensitive comparison and so agree on which texts are equal.
 */
#include "Vcl/Classes.h"

#include <algorithm>
#include <cctype>

int AnsiCompareText(const AnsiString& a, const AnsiString& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Characters above 127 may be negative as plain char, which tolower does not accept, hence the
    // cast.
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStringList::Changed() {
  if (OnChange) OnChange();
}

const AnsiString& TStringList::operator[](int index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, const AnsiString& text) {
  CheckIndex(index);
  if (sorted_) throw EStringListError("Operation not allowed on sorted list");
  items_[static_cast<size_t>(index)] = text;
  Changed();
}

int TStringList::Add(const AnsiString& text) {
  auto at = items_.end();
  if (sorted_)
    at = std::upper_bound(items_.begin(), items_.end(), text,
                          [](const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) < 0; });
  // Taken before the insert, which invalidates the iterator. Adding "B" to a sorted "a", "b", "c"
  // gives index 2, after the equal "b".
  const int index = static_cast<int>(at - items_.begin());
  items_.insert(at, text);
  Changed();
  return index;
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

int TStringList::IndexOf(const AnsiString& text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiCompareText(items_[i], text) == 0) return static_cast<int>(i);
  return -1;
}

void TStringList::SetSorted(bool sorted) {
  sorted_ = sorted;
  if (!sorted_) return;
  std::stable_sort(items_.begin(), items_.end(),
                   [](const AnsiString& a, const AnsiString& b) { return AnsiCompareText(a, b) < 0; });
  Changed();
}

AnsiString TStringList::Text() const {
  AnsiString text;
  for (const AnsiString& line : items_) text += line + "\r\n";
  return text;
}
