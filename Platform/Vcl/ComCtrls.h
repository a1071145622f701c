// List views in report style and rich-edit boxes.
#pragma once

#include <memory>
#include <vector>

#include "Vcl/Controls.h"

class TListView;

class TListItem : public TObject {
 public:
  explicit TListItem(TListView* owner);
  AnsiString Caption() const { return caption_; }
  void SetCaption(const AnsiString& caption);
  // The texts of the columns after the first, which shows the caption.
  TStringList SubItems;
  void* Data = nullptr;
  int Index() const;

 private:
  // The view that owns this item; a change to the item goes through it, so it must outlive the
  // item.
  TListView* owner_;
  AnsiString caption_;
};

struct TListColumn {
  AnsiString Caption;
  int Width = 50;
  int Index = 0;
};

enum TViewStyle { vsIcon, vsReport };
enum TSortType { stNone, stData, stText, stBoth };

// Compare is the result: below zero puts Item1 first. AlphaSort sets it to 0 beforehand, so a
// handler that leaves it alone calls the rows equal, and it passes 0 as Data.
typedef std::function<void(TObject* Sender, TListItem* Item1, TListItem* Item2, int Data, int& Compare)> TLVCompareEvent;
typedef std::function<void(TObject* Sender, TListColumn* Column)> TLVColumnClickEvent;

class TListView : public TWinControl {
 public:
  using TWinControl::TWinControl;

  TViewStyle ViewStyle = vsIcon;
  bool GridLines = false;
  bool ReadOnly = false;
  bool RowSelect = false;
  TSortType SortType = stNone;

  TLVCompareEvent OnCompare;
  TLVColumnClickEvent OnColumnClick;
  TNotifyEvent OnDblClick;

  void AddColumn(const AnsiString& caption, int width);
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  const TListColumn& Column(int index) const { return columns_.at(static_cast<size_t>(index)); }

  // The list keeps ownership. The pointer stays valid through AlphaSort, which moves the owners
  // and not the items, and ends with ClearItems.
  TListItem* AddItem();
  int ItemCount() const { return static_cast<int>(items_.size()); }
  // A bad index, negative ones included, throws std::out_of_range, which is not an Exception and
  // so passes through RunHandler.
  TListItem* Item(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  void ClearItems();

  TListItem* Selected() const { return selected_; }
  // Takes a row of this list, or null for no selection.
  void SetSelected(TListItem* item);
  // Sorts the rows by OnCompare (by caption without one), keeping equal rows in order.
  void AlphaSort();

  // The user's actions.
  void UserClickColumn(int index);
  void UserDoubleClickItem(int index);

 private:
  friend class TListItem;
  std::vector<TListColumn> columns_;
  std::vector<std::unique_ptr<TListItem>> items_;
  TListItem* selected_ = nullptr;
};

enum TScrollStyle { ssNone, ssBoth };

class TRichEdit : public TWinControl {
 public:
  TRichEdit(TWinControl* parent, const AnsiString& name);
  TStringList Lines;
  bool PlainText = false;
  bool ReadOnly = false;
  bool WordWrap = true;
  TScrollStyle ScrollBars = ssNone;
  int SelStart = 0;
  void Clear() { Lines.Clear(); }
};
