/*
 * Checks the form library headless, by playing the user: tests call the User methods, script
 * dialog answers or install a modal hook, then look at the models and at the recorded message
 * boxes. The application object, the modal hook and the list of message boxes are shared between
 * tests. A test that counts boxes therefore clears the list first, and the one that sets a hook
 * removes it again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Testing/RegistrySandbox.h"
#include "User/WinUser.h"
#include "Vcl/Buttons.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/Dialogs.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/Registry.h"
#include "Vcl/StdCtrls.h"
#include "Vcl/SysUtils.h"
#include "Vcl/Toolkit.h"

namespace {

std::vector<AnsiString> ItemsOf(const TStringList& list) {
  std::vector<AnsiString> texts;
  for (int i = 0; i < list.Count(); ++i) texts.push_back(list[i]);
  return texts;
}

TEST(VclComboBox, SortedItemsIgnoreCaseAndKeepDuplicatesInAddOrder) {
  TForm form("f");
  TComboBox combo(&form, "cb");
  combo.SetSorted(true);
  for (const char* text : {"beta", "Alpha", "gamma", "ALPHA", "alpha"}) combo.Items.Add(text);
  // The three spellings of alpha compare equal, so they keep the order in which they were added;
  // "beta" came first but sorts after them.
  EXPECT_EQ(ItemsOf(combo.Items), (std::vector<AnsiString>{"Alpha", "ALPHA", "alpha", "beta", "gamma"}));
}

TEST(VclComboBox, OnlyTheUsersChoiceRunsOnChange) {
  TForm form("f");
  TComboBox combo(&form, "cb");
  combo.Items.Add("one");
  combo.Items.Add("two");
  int changes = 0;
  combo.OnChange = [&](TObject*) { ++changes; };
  // The program's own choice must not count as a change.
  combo.SetItemIndex(1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(combo.Text(), "two");
  combo.UserSelect(0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(combo.Text(), "one");
  combo.Items.Clear();
  // Clearing the list goes through Items.OnChange, which drops the selection so that Text has no
  // stale index to read.
  EXPECT_EQ(combo.ItemIndex(), -1);
  EXPECT_EQ(combo.Text(), "");
}

TEST(VclListView, AlphaSortUsesOnCompareAndAFailingCompareLeavesTheRows) {
  TForm form("f");
  TListView list(&form, "lv");
  for (const char* caption : {"c", "a", "b"}) list.AddItem()->SetCaption(caption);
  bool fail = false;
  list.OnCompare = [&](TObject*, TListItem* a, TListItem* b, int, int& compare) {
    if (fail) throw Exception("compare failed");
    compare = -a->Caption().compare(b->Caption());  // descending, to tell it from the default
  };
  list.AlphaSort();
  EXPECT_EQ(list.Item(0)->Caption() + list.Item(1)->Caption() + list.Item(2)->Caption(), "cba");

  // Only boxes from the failing sort may be counted below.
  UserWindows::ClearMessageBoxes();
  fail = true;
  list.AlphaSort();
  // The rows keep the order of the first sort, although the comparison threw in the middle of the
  // second.
  EXPECT_EQ(list.Item(0)->Caption() + list.Item(1)->Caption() + list.Item(2)->Caption(), "cba");
  // One box for the whole sort, not one for each comparison.
  ASSERT_EQ(UserWindows::MessageBoxesShown().size(), 1u);
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].text, "compare failed");
}

TEST(VclListView, UserActionsReachTheirEvents) {
  TForm form("f");
  TListView list(&form, "lv");
  list.AddColumn("Name", 100);
  list.AddColumn("Merit", 80);
  list.AddItem()->SetCaption("x");
  list.AddItem()->SetCaption("y");
  int clicked = -1;
  TListItem* opened = nullptr;
  list.OnColumnClick = [&](TObject*, TListColumn* column) { clicked = column->Index; };
  list.OnDblClick = [&](TObject*) { opened = list.Selected(); };
  list.UserClickColumn(1);
  list.UserDoubleClickItem(1);
  EXPECT_EQ(clicked, 1);
  // The double click must select the row before OnDblClick runs, since the handler learns the row
  // from Selected.
  EXPECT_EQ(opened, list.Item(1));
}

TEST(VclForms, AlignmentPlacesTopBottomAndClientControls) {
  TForm form("f");
  form.Bounds = {0, 0, 500, 300};
  TPanel top(&form, "top"), bottom(&form, "bottom");
  TListView client(&form, "client");
  top.Align = alTop;
  top.Bounds.Height = 29;
  bottom.Align = alBottom;
  bottom.Bounds.Height = 31;
  client.Align = alClient;
  form.Realign();
  EXPECT_EQ(top.Bounds.Top, 0);
  EXPECT_EQ(top.Bounds.Width, 500);
  // The bottom panel starts at 300 - 31 = 269, and the client area fills what lies between the
  // panels: 269 - 29 = 240.
  EXPECT_EQ(bottom.Bounds.Top, 269);
  EXPECT_EQ(client.Bounds.Top, 29);
  EXPECT_EQ(client.Bounds.Height, 240);
}

class ModalForm : public TForm {
 public:
  ModalForm() : TForm("modal") {}
};

TEST(VclForms, ClosingAModalFormActivatesTheFormBeforeIt) {
  TForm main("main");
  int activations = 0;
  main.OnActivate = [&](TObject*) { ++activations; };
  main.Show();
  EXPECT_EQ(activations, 1);
  ModalForm modal;
  bool sawModal = false;
  // Stands in for the user. It runs inside ShowModal, after the form has been activated, which is
  // why the modal form is already the active one here.
  Vcl::SetModalHook([&](TForm* form) {
    sawModal = form == &modal && Application->ActiveForm() == &modal;
    form->ModalResult = mrOk;
    form->Close();
  });
  EXPECT_EQ(modal.ShowModal(), mrOk);
  // The hook captures locals of this test by reference, so it must not outlive them; removing it
  // also sets up the last check.
  Vcl::SetModalHook(nullptr);
  EXPECT_TRUE(sawModal);
  // One activation from Show and one when ShowModal gave the focus back.
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(Application->ActiveForm(), &main);
  // The result is mrCancel and not the earlier mrOk, because ShowModal resets ModalResult before
  // showing the form.
  EXPECT_EQ(modal.ShowModal(), mrCancel);  // nobody there: closed at once
}

TEST(VclForms, AnExceptionLeavingAHandlerShowsTheErrorBoxAndEndsOnlyThatHandler) {
  TForm form("f");
  TSpeedButton button(&form, "b");
  int after = 0;
  button.OnClick = [&](TObject*) {
    throw Exception("it failed");
    ++after;
  };
  Application->Title = "Tool";
  UserWindows::ClearMessageBoxes();
  button.Click();
  // The second click shows that a throwing handler stays connected and is reported each time.
  button.Click();
  EXPECT_EQ(after, 0);
  ASSERT_EQ(UserWindows::MessageBoxesShown().size(), 2u);
  EXPECT_EQ(UserWindows::MessageBoxesShown()[0].caption, "Tool");
}

TEST(VclDialogs, ScriptedAnswersAreTakenInOrderAndNothingScriptedCancels) {
  TOpenDialog dialog;
  // The queue holds a file name and then an explicit cancel. The third Execute finds it empty,
  // which counts as a cancel too.
  Vcl::ScriptOpenDialog(AnsiString("C:\\a.ax"));
  Vcl::ScriptOpenDialog(std::nullopt);
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, "C:\\a.ax");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_FALSE(dialog.Execute());
  // A cancelled dialog keeps the name chosen before.
  EXPECT_EQ(dialog.FileName, "C:\\a.ax");
}

TEST(VclSysUtils, TryStrToIntTakesDecimalAndHexadecimalWithin32Bits) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // The cases sit on the edges: "$FFFFFFFF" uses all 32 bits and "$100000000" needs one more, "$"
  // has a prefix but no digits, and the last two differ only in sign.
  const Case cases[] = {
      {"$00200000", true, 0x200000}, {"$FFFFFFFF", true, -1}, {"$100000000", false, 0}, {"$12G", false, 0},
      {"$", false, 0},               {"", false, 0},          {"-12", true, -12},       {"0x1F", true, 31},
      {"2147483648", false, 0},      {"-2147483648", true, static_cast<int>(0x80000000u)},
  };
  for (const Case& c : cases) {
    int value = 0;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
    // The value is compared only on success, as a failed parse promises nothing about it.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_THROW(StrToInt("12G"), EConvertError);
}

TEST(VclRegistry, ReadsRaiseOnTheWrongTypeOrSizeAndDeleteKeyTakesTheTree) {
  // Must outlive the registry objects below, whose destructors still close keys; being declared
  // first, it is destroyed last.
  LumoTesting::RegistrySandbox sandbox;
  TRegistry setup;
  setup.RootKey = HKEY_CLASSES_ROOT;
  ASSERT_TRUE(setup.OpenKey("\\CLSID\\{X}\\Instance\\{Y}", true));
  const BYTE blob[12] = {2, 0, 0, 0, 0, 0, 0x60, 0};
  setup.WriteBinaryData("FilterData", blob, sizeof blob);
  setup.CloseKey();

  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  // The failed open must not create the key, as `canCreate` is false.
  EXPECT_FALSE(reg.OpenKey("\\CLSID\\{missing}", false));
  ASSERT_TRUE(reg.OpenKey("\\CLSID\\{X}", false));
  ASSERT_TRUE(reg.OpenKey("Instance\\{Y}", false));  // relative to the current key
  BYTE buffer[16] = {};
  EXPECT_EQ(reg.ReadBinaryData("FilterData", buffer, sizeof buffer), 12);
  EXPECT_EQ(buffer[6], 0x60);
  EXPECT_EQ(reg.ReadBinaryData("Absent", buffer, sizeof buffer), 0);
  // The value has 12 bytes and the caller offers 8, so the read raises and does not cut the data
  // short.
  EXPECT_THROW(reg.ReadBinaryData("FilterData", buffer, 8), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("FilterData"), ERegistryException);
  EXPECT_THROW(reg.ReadString("FilterData"), ERegistryException);
  // A missing value is no error for ReadString, unlike one of the wrong type.
  EXPECT_EQ(reg.ReadString("Absent"), "");
  EXPECT_FALSE(reg.ValueExists("Absent"));
  reg.CloseKey();

  // The key still holds Instance\\{Y}, so this succeeds only if the subkeys are deleted first.
  EXPECT_TRUE(reg.DeleteKey("\\CLSID\\{X}"));
  EXPECT_FALSE(reg.KeyExists("\\CLSID\\{X}"));
  EXPECT_FALSE(reg.DeleteKey("\\CLSID\\{X}"));
}

TEST(VclToolkit, HeadlessFormsHaveNoWindowToCapture) {
  TForm form("f");
  form.Bounds = {0, 0, 100, 100};
  // Show marks the form as showing in the model, yet no window exists, so the capture still fails.
  form.Show();
  Vcl::TPixels pixels;
  EXPECT_FALSE(Vcl::CaptureWindow(&form, &pixels));
}

}  // namespace
