// The base of the form classes: objects, notify events, exceptions and string lists.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

typedef std::string AnsiString;

class TObject {
 public:
  virtual ~TObject() = default;
};

typedef std::function<void(TObject* Sender)> TNotifyEvent;

class Exception : public std::runtime_error {
 public:
  explicit Exception(const AnsiString& message) : std::runtime_error(message) {}
  AnsiString Message() const { return what(); }
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// Case-insensitive comparison of two texts, as list controls sort them: <0, 0 or >0.
int AnsiCompareText(const AnsiString& a, const AnsiString& b);

// A list of texts. A sorted list keeps its texts in case-insensitive order, an added text going
// after those that compare equal to it. OnChange tells an owning control that the list changed.
class TStringList : public TObject {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const AnsiString& operator[](int index) const;
  void Put(int index, const AnsiString& text);
  int Add(const AnsiString& text);
  void Delete(int index);
  void Clear();
  // The first index holding the text (case-insensitive), or -1.
  int IndexOf(const AnsiString& text) const;
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  // The texts joined by CR LF, each line ended.
  AnsiString Text() const;

  std::function<void()> OnChange;

 private:
  void CheckIndex(int index) const;
  void Changed();

  std::vector<AnsiString> items_;
  bool sorted_ = false;
};
typedef TStringList TStrings;
