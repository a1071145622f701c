/*
 * Keeps a combo box's selection within its items and announces model changes through Changed.
 */
#include "Vcl/StdCtrls.h"

TComboBox::TComboBox(TWinControl* parent, const AnsiString& name) : TWinControl(parent, name) {
  Items.OnChange = [this] {
    // With item 2 selected and two items left, the index would point past the end, so the
    // selection is dropped.
    if (itemIndex_ >= Items.Count()) itemIndex_ = -1;
    if (Items.Count() == 0) itemIndex_ = -1;
    Changed();
  };
}

void TComboBox::SetItemIndex(int index) {
  itemIndex_ = (index >= 0 && index < Items.Count()) ? index : -1;
  Changed();
}

AnsiString TComboBox::Text() const { return itemIndex_ < 0 ? AnsiString() : Items[itemIndex_]; }

void TComboBox::UserSelect(int index) {
  SetItemIndex(index);
  if (OnChange) RunHandler([&] { OnChange(this); });
}

void TEdit::SetText(const AnsiString& text) {
  text_ = text;
  Changed();
}
