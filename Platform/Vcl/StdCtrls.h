// Combo boxes and edit boxes.
#pragma once

#include "Vcl/Controls.h"

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl {
 public:
  TComboBox(TWinControl* parent, const AnsiString& name);

  TComboBoxStyle Style = csDropDownList;
  TStringList Items;
  TNotifyEvent OnChange;

  // Sorted combo boxes keep Items in case-insensitive order.
  void SetSorted(bool sorted) { Items.SetSorted(sorted); }
  int ItemIndex() const { return itemIndex_; }
  // A program's choice: no OnChange.
  void SetItemIndex(int index);
  // The selected item's text (empty with none selected).
  AnsiString Text() const;
  // The user picks item `index`: it is selected and OnChange runs.
  void UserSelect(int index);

 private:
  int itemIndex_ = -1;
};

class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;
  const AnsiString& Text() const { return text_; }
  void SetText(const AnsiString& text);
  // The user's typing (the peer keeps the model in step without echoing back).
  void UserTyped(const AnsiString& text) { text_ = text; }

 private:
  AnsiString text_;
};
