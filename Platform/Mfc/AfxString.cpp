/*
 * Implements a value string whose text lives in one std::string, with signed int lengths and
 * indexes at its surface. Null text reads as an empty string in construction, assignment and
 * comparison, while a search for it reports no match. Slices clamp their arguments, whereas
 * single-character access outside the text is reported to the verifier. GetBuffer and
 * GetBufferSetLength expose the storage itself for writing, and ReleaseBuffer then settles the
 * length. The comparison operators all rest on Compare, so they order text as strcmp does.
 */
#include "Mfc/AfxString.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Win/Verifier.h"

CString::CString(LPCTSTR text) : s_(text ? text : "") {}

CString::CString(LPCTSTR text, int length) {
  // strnlen stops at a zero or at the length, whichever comes first, so the text needs no
  // terminator within that length.
  if (text && length > 0) s_.assign(text, strnlen(text, static_cast<size_t>(length)));
}

CString::CString(TCHAR ch, int repeat) {
  if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(LPCTSTR text) {
  s_ = text ? text : "";
  return *this;
}

CString& CString::operator=(TCHAR ch) {
  s_.assign(1, ch);
  return *this;
}

TCHAR CString::GetAt(int index) const {
  // An index equal to the length is rejected too, so the terminator cannot be read this way.
  if (index < 0 || index >= GetLength()) {
    Verifier::Fail("CString::GetAt(%d) outside a string of %d characters", index, GetLength());
    return 0;
  }
  return s_[static_cast<size_t>(index)];
}

void CString::SetAt(int index, TCHAR ch) {
  if (index < 0 || index >= GetLength()) {
    Verifier::Fail("CString::SetAt(%d) outside a string of %d characters", index, GetLength());
    return;
  }
  s_[static_cast<size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& other) {
  s_ += other.s_;
  return *this;
}

CString& CString::operator+=(LPCTSTR text) {
  if (text) s_ += text;
  return *this;
}

CString& CString::operator+=(TCHAR ch) {
  s_ += ch;
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, LPCTSTR b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(LPCTSTR a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

CString operator+(const CString& a, TCHAR b) {
  CString r(a);
  r += b;
  return r;
}

int CString::Compare(LPCTSTR text) const { return std::strcmp(s_.c_str(), text ? text : ""); }

int CString::CompareNoCase(LPCTSTR text) const { return strcasecmp(s_.c_str(), text ? text : ""); }

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(s_.substr(0, static_cast<size_t>(count)).c_str());
}

CString CString::Right(int count) const {
  // Clamping first keeps the unsigned subtraction below from wrapping: Right(9) of "abc" becomes 3
  // and starts at 0.
  count = std::clamp(count, 0, GetLength());
  return CString(s_.substr(s_.size() - static_cast<size_t>(count)).c_str());
}

// The full length is a deliberate overestimate that the other overload trims: Mid(2) of "hello"
// asks for 5 and gets the 3 characters "llo".
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // The start is settled before the count, because the count's upper bound depends on it and must
  // not be negative.
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  CString r;
  r.s_ = s_.substr(static_cast<size_t>(first), static_cast<size_t>(count));
  return r;
}

int CString::Find(TCHAR ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  size_t at = s_.find(ch, static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCTSTR sub, int start) const {
  // Unlike the character search, a start equal to the length is allowed, so an empty substring is
  // found at the end.
  if (!sub || start < 0 || start > GetLength()) return -1;
  size_t at = s_.find(sub, static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(TCHAR ch) const {
  size_t at = s_.rfind(ch);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(LPCTSTR set) const {
  if (!set) return -1;
  size_t at = s_.find_first_of(set);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper() {
  // The cast matters because toupper is undefined for negative values, which a signed char above
  // 127 would give.
  for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : s_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}

CString& CString::TrimLeft() {
  size_t n = 0;
  while (n < s_.size() && std::isspace(static_cast<unsigned char>(s_[n]))) ++n;
  s_.erase(0, n);
  return *this;
}

CString& CString::TrimRight() {
  while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back()))) s_.pop_back();
  return *this;
}

// Trimming the right end first leaves fewer characters to shift when the front is erased.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

int CString::Replace(TCHAR from, TCHAR to) {
  int n = 0;
  for (char& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

int CString::Replace(LPCTSTR from, LPCTSTR to) {
  // An empty pattern would match at every position, so it counts as no replacements.
  if (!from || !*from) return 0;
  std::string with = to ? to : "";
  size_t len = std::strlen(from);
  int n = 0;
  // The search resumes after the inserted text, so replacements are not rescanned: "a" to "aa"
  // turns "aba" into "aabaa" and returns 2.
  for (size_t at = s_.find(from); at != std::string::npos; at = s_.find(from, at + with.size())) {
    s_.replace(at, len, with);
    ++n;
  }
  return n;
}

int CString::Remove(TCHAR ch) {
  size_t before = s_.size();
  // std::remove packs the kept characters forward and erase cuts the tail: removing 'a' from
  // "banana" leaves "bnn" and returns 3.
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}

void CString::Format(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(LPCTSTR format, va_list args) {
  va_list copy;
  // The measuring pass consumes its argument list, so it runs on a copy and leaves args for the
  // writing pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // Formatting goes to a separate string, so arguments may point into this one's text. The extra
  // byte holds the terminator and is dropped afterwards.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  s_ = std::move(out);
}

LPTSTR CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<size_t>(minLength), '\0');
  return s_.data();
}

LPTSTR CString::GetBufferSetLength(int length) {
  s_.resize(static_cast<size_t>(std::max(length, 0)), '\0');
  return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
  // A negative length measures up to the first zero: after GetBuffer(10) on "abc", writing "hello"
  // and its terminator leaves 5 characters. An explicit length can shorten the string but not
  // extend it.
  size_t len = newLength < 0 ? strnlen(s_.c_str(), s_.size()) : std::min(static_cast<size_t>(newLength), s_.size());
  s_.resize(len);
}

bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, LPCTSTR b) { return a.Compare(b) == 0; }
// Swapping the operands is harmless because only equality with zero is tested.
bool operator==(LPCTSTR a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, LPCTSTR b) { return !(a == b); }
bool operator!=(LPCTSTR a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
