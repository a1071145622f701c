// CBasePropertyPage over a headless dialog of the module's resources: connection, activation
// with WM_INITDIALOG, the controls driven as a user would, dirty state and Apply, deactivation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/BaseClasses/PropertyPage.h"
#include "User/Dialogs.h"
#include "User/Resources.h"

namespace {

// Runs a property page through its life without a screen: resources are registered in memory,
// TestPage supplies the page's own behaviour, and UserDialogs plays the user. Input to a control
// arrives in OnReceiveMessage, which logs it and, when the edit field loses focus, marks the page
// dirty and tells the Site. The tests then compare log, site and page state. The page expects a
// site and an object before it is activated and applied, and gives them up in the reverse order.
constexpr int kDialog = 106, kTitle = 1;
constexpr int kFull = 1012, kHalf = 1013, kAgc = 1064, kStandard = 1033, kBrightness = 1023, kEdit = 1029,
              kLocked = 1065, kGroup = 1047;

// The numbers link these entries to the handlers and checks below. The last control lacks
// WS_VISIBLE, so it starts hidden.
const DialogControl kControls[] = {
    {kGroup, "BUTTON", "Framesettings", WS_CHILD | WS_VISIBLE | BS_GROUPBOX},
    {kFull, "BUTTON", "Full Size", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON},
    {kHalf, "BUTTON", "Half Size", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON},
    {kAgc, "BUTTON", "AGC", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX},
    {kStandard, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST},
    {kBrightness, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE},
    {kEdit, "EDIT", "0", WS_CHILD | WS_VISIBLE},
    {kLocked, "STATIC", "Disable PREVIEW !", WS_CHILD},
};
// This table, the strings and the controls are referred to by pointer, so they are constants that
// last for the whole program.
const DialogResource kDialogs[] = {{kDialog, "", kControls, sizeof(kControls) / sizeof(kControls[0])}};
const DialogTable kDialogTable = {kDialogs, 1};
const StringResource kStrings[] = {{kTitle, "PropertyPage"}};
const StringTable kStringTable = {kStrings, 1};

// One logged message. What detail holds depends on the message: the edit field's text when it
// loses focus, the slider's position for WM_NOTIFY, otherwise nothing.
struct Message {
  UINT message;
  WPARAM wParam;
  std::string detail;
};

class TestPage : public CBasePropertyPage {
 public:
  TestPage() : CBasePropertyPage("Test page", nullptr, kDialog, kTitle) {}
  HRESULT OnConnect(IUnknown* object) override {
    // Keeps the bare pointer without a reference; it serves only for comparison.
    connected = object;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applied;
    return S_OK;
  }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    switch (uMsg) {
      case WM_INITDIALOG:
        // Taken during WM_INITDIALOG to show that the base class has set m_Dlg before the handler
        // runs.
        dialogAtInit = m_Dlg;
        SendDlgItemMessageA(hwnd, kStandard, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("NTSC"));
        SendDlgItemMessageA(hwnd, kStandard, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("PAL"));
        // MAKELONG puts the minimum, 0, in the low word and the maximum, 255, in the high word.
        SendDlgItemMessageA(hwnd, kBrightness, TBM_SETRANGE, TRUE, MAKELONG(0, 255));
        CheckRadioButton(hwnd, kFull, kHalf, kFull);
        log.push_back({uMsg, wParam, ""});
        return TRUE;
      case WM_COMMAND: {
        char text[32] = {};
        // Only the loss of focus counts as an edit. EN_CHANGE is logged but does not mark the
        // page, so one entry gives one status change.
        if (LOWORD(wParam) == kEdit && HIWORD(wParam) == EN_KILLFOCUS) {
          GetDlgItemTextA(hwnd, kEdit, text, sizeof(text));
          // The flag is what IsPageDirty and Apply go by; the site is told separately and may be
          // absent.
          m_bDirty = TRUE;
          if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        log.push_back({uMsg, wParam, text});
        return TRUE;
      }
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // The position is asked from the control that sent the message, so the log shows the value
        // after the range was applied.
        const LRESULT position = SendMessageA(header->hwndFrom, TBM_GETPOS, 0, 0);
        log.push_back({uMsg, header->idFrom, std::to_string(position)});
        return TRUE;
      }
      case WM_DESTROY:
        log.push_back({uMsg, 0, ""});
        return TRUE;
      default:
        // FALSE marks the message as not handled here.
        return FALSE;
    }
  }
  HWND Dialog() const { return m_hwnd; }

  IUnknown* connected = nullptr;
  HWND dialogAtInit = nullptr;
  int applied = 0;
  std::vector<Message> log;
};

// A site that lives on the test's stack: it counts references but never deletes itself. The count
// starts at 1 for the test, so any other final value shows a reference taken and not returned, or
// returned too often.
struct Site final : public IPropertyPageSite {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  STDMETHODIMP OnStatusChange(DWORD dwFlags) override {
    changes.push_back(dwFlags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  ULONG references = 1;
  std::vector<DWORD> changes;
};

class PropertyPage : public ::testing::Test {
 protected:
  // The dialogs are added to the instance that the string table created, and that instance becomes
  // the module's handle, through which the page finds its title and dialog.
  void SetUp() override {
    HINSTANCE instance = UserResources::AddLinkedModule("PAGETEST", &kStringTable);
    UserDialogs::AddLinkedDialogs(instance, &kDialogTable);
    AmSetModuleHandle(instance);
    page_ = new TestPage;
    page_->NonDelegatingAddRef();
  }
  void TearDown() override {
    // The page goes first, while the module handle is still set.
    page_->NonDelegatingRelease();
    AmSetModuleHandle(nullptr);
  }
  TestPage* page_ = nullptr;
  // Gives the page as its clients see it; page_ reaches the fields that TestPage adds.
  IPropertyPage* Page() { return page_; }
};

TEST_F(PropertyPage, ADialogPageIsConnectedActivatedDrivenAndApplied) {
  Site site;
  ASSERT_EQ(Page()->SetPageSite(&site), S_OK);
  // A second site is refused while one is set; the page has to be given null first.
  EXPECT_EQ(Page()->SetPageSite(&site), E_UNEXPECTED);
  EXPECT_EQ(Page()->Apply(), E_UNEXPECTED);  // nothing to apply to yet
  // The site doubles as the object to edit, since the page only needs some IUnknown to hold.
  IUnknown* object = &site;
  ASSERT_EQ(Page()->SetObjects(1, &object), S_OK);
  EXPECT_EQ(page_->connected, object);

  PROPPAGEINFO info{};
  ASSERT_EQ(Page()->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"PropertyPage");
  // The title was allocated for the caller, who has to free it.
  CoTaskMemFree(info.pszTitle);

  const RECT rect{0, 0, 300, 264};
  ASSERT_EQ(Page()->Activate(nullptr, &rect, FALSE), S_OK);
  EXPECT_EQ(Page()->Activate(nullptr, &rect, FALSE), E_UNEXPECTED);
  const HWND dialog = page_->Dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(page_->dialogAtInit, dialog);
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(UserDialogs::ComboItems(dialog, kStandard), (std::vector<std::string>{"NTSC", "PAL"}));

  // Radio buttons check themselves and clear their neighbours; boxes toggle.
  EXPECT_EQ(IsDlgButtonChecked(dialog, kFull), BST_CHECKED);
  ASSERT_TRUE(UserDialogs::Click(dialog, kHalf));
  EXPECT_EQ(IsDlgButtonChecked(dialog, kHalf), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, kFull), BST_UNCHECKED);
  ASSERT_TRUE(UserDialogs::Click(dialog, kAgc));
  EXPECT_EQ(IsDlgButtonChecked(dialog, kAgc), BST_CHECKED);
  EXPECT_FALSE(UserDialogs::Click(dialog, kGroup));  // a group box is no button to press
  ASSERT_TRUE(UserDialogs::SelectItem(dialog, kStandard, 1));
  EXPECT_EQ(SendDlgItemMessageA(dialog, kStandard, CB_GETCURSEL, 0, 0), 1);
  // The list has two items, so index 1 is the last.
  EXPECT_FALSE(UserDialogs::SelectItem(dialog, kStandard, 2));
  ASSERT_TRUE(UserDialogs::SlideTo(dialog, kBrightness, 300));  // held to the range
  // A disabled control takes no input.
  EXPECT_EQ(EnableWindow(GetDlgItem(dialog, kAgc), FALSE), FALSE);  // it was enabled
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, kAgc)));
  EXPECT_FALSE(UserDialogs::Click(dialog, kAgc));
  EXPECT_EQ(EnableWindow(GetDlgItem(dialog, kAgc), FALSE), TRUE);  // it was disabled
  const HWND locked = GetDlgItem(dialog, kLocked);
  EXPECT_FALSE(IsWindowVisible(locked));
  EXPECT_EQ(ShowWindow(locked, SW_SHOW), FALSE);  // it was hidden
  EXPECT_EQ(ShowWindow(locked, SW_HIDE), TRUE);   // it was shown
  EXPECT_EQ(ShowWindow(nullptr, SW_SHOW), FALSE);

  EXPECT_EQ(Page()->IsPageDirty(), S_FALSE);
  // Typing sends EN_CHANGE and then EN_KILLFOCUS; the second one reads the text and makes the page
  // dirty.
  ASSERT_TRUE(UserDialogs::TypeText(dialog, kEdit, "-20"));
  EXPECT_EQ(Page()->IsPageDirty(), S_OK);
  EXPECT_EQ(site.changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  ASSERT_EQ(Page()->Apply(), S_OK);
  EXPECT_EQ(page_->applied, 1);
  EXPECT_EQ(Page()->IsPageDirty(), S_FALSE);
  ASSERT_EQ(Page()->Apply(), S_OK);
  EXPECT_EQ(page_->applied, 1);  // a clean page applies nothing

  // Seven entries in the order of the actions above. The refused clicks, the item out of range and
  // the direct calls to EnableWindow and ShowWindow leave none.
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_INITDIALOG, 0},
      {WM_COMMAND, MAKEWPARAM(kHalf, BN_CLICKED)},
      {WM_COMMAND, MAKEWPARAM(kAgc, BN_CLICKED)},
      {WM_COMMAND, MAKEWPARAM(kStandard, CBN_SELCHANGE)},
      {WM_NOTIFY, kBrightness},
      {WM_COMMAND, MAKEWPARAM(kEdit, EN_CHANGE)},
      {WM_COMMAND, MAKEWPARAM(kEdit, EN_KILLFOCUS)},
  };
  ASSERT_EQ(page_->log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(page_->log[i].message, expected[i].first) << i;
    EXPECT_EQ(page_->log[i].wParam, expected[i].second) << i;
  }
  // The slider was sent to 300 and stopped at 255, the end of its range.
  EXPECT_EQ(page_->log[4].detail, "255");
  EXPECT_EQ(page_->log[6].detail, "-20");

  ASSERT_EQ(Page()->Deactivate(), S_OK);
  // The handler still receives WM_DESTROY, so a page can clean up before its window is gone.
  EXPECT_EQ(page_->log.back().message, WM_DESTROY);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(Page()->Deactivate(), E_UNEXPECTED);
  ASSERT_EQ(Page()->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page_->connected, nullptr);
  // The page outlives the site, which ends with this function, so it has to let go of it here.
  ASSERT_EQ(Page()->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.references, 1u);
}

TEST_F(PropertyPage, TheInterfaceKeepsItsSlotsAndAMissingDialogFails) {
  // IsPageDirty is the eighth method after IUnknown's three.
  typedef HRESULT(STDMETHODCALLTYPE * DirtySlot)(void*);
  IPropertyPage* page = Page();
  EXPECT_EQ(reinterpret_cast<DirtySlot>((*reinterpret_cast<void***>(page))[10])(page), S_FALSE);

  // This module has the strings but no dialogs, so the page cannot create its window.
  AmSetModuleHandle(UserResources::AddLinkedModule("NODIALOGS", &kStringTable));
  const RECT rect{0, 0, 1, 1};
  EXPECT_EQ(page->Activate(nullptr, &rect, FALSE), E_OUTOFMEMORY);
  // A null rectangle is reported before the missing dialog is, so the argument is checked first.
  EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), E_POINTER);
}

}  // namespace
