/*
 * Ties list items, list views and rich-edit boxes to the notification that refreshes their peers.
 * A list view owns its items, and an item reports caption and sub-item changes through its pointer
 * back to the view. The user's actions run their handlers through RunHandler, so an Exception from
 * one does not reach the caller.
 */
#include "Vcl/ComCtrls.h"

#include <algorithm>

TListItem::TListItem(TListView* owner) : owner_(owner) {
  SubItems.OnChange = [this] { owner_->Changed(); };
}

void TListItem::SetCaption(const AnsiString& caption) {
  caption_ = caption;
  owner_->Changed();
}

int TListItem::Index() const {
  for (int i = 0; i < owner_->ItemCount(); ++i)
    if (owner_->Item(i) == this) return i;
  return -1;
}

void TListView::AddColumn(const AnsiString& caption, int width) {
  columns_.push_back({caption, width, static_cast<int>(columns_.size())});
  Changed();
}

TListItem* TListView::AddItem() {
  items_.push_back(std::make_unique<TListItem>(this));
  Changed();
  return items_.back().get();
}

void TListView::ClearItems() {
  // Cleared before the items are destroyed, so the selection never points at a deleted row.
  selected_ = nullptr;
  items_.clear();
  Changed();
}

void TListView::SetSelected(TListItem* item) {
  selected_ = item;
  Changed();
}

void TListView::AlphaSort() {
  auto less = [this](TListItem* a, TListItem* b) {
    int compare = 0;
    if (OnCompare)
      OnCompare(this, a, b, 0, compare);
    else
      compare = a->Caption().compare(b->Caption());
    return compare < 0;
  };
  // Sorted as a list of the rows, so a compare handler that fails leaves the rows as they were.
  std::vector<TListItem*> order;
  for (const auto& item : items_) order.push_back(item.get());
  // RunHandler swallows the exception, so this flag is the only sign that the sort finished.
  bool sorted = false;
  RunHandler([&] {
    std::stable_sort(order.begin(), order.end(), less);
    sorted = true;
  });
  if (!sorted) return;
  std::vector<std::unique_ptr<TListItem>> rows;
  for (TListItem* item : order)
    for (auto& owned : items_)
      if (owned.get() == item) rows.push_back(std::move(owned));
  items_ = std::move(rows);
  Changed();
}

void TListView::UserClickColumn(int index) {
  if (index < 0 || index >= ColumnCount() || !OnColumnClick) return;
  RunHandler([&] { OnColumnClick(this, &columns_[static_cast<size_t>(index)]); });
}

void TListView::UserDoubleClickItem(int index) {
  // A double click outside the rows keeps the selection but still raises OnDblClick.
  if (index >= 0 && index < ItemCount()) SetSelected(Item(index));
  if (OnDblClick) RunHandler([&] { OnDblClick(this); });
}

TRichEdit::TRichEdit(TWinControl* parent, const AnsiString& name) : TWinControl(parent, name) {
  Lines.OnChange = [this] { Changed(); };
}
