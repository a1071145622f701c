/*
 * Emulates dialogs and their standard controls by keeping a Control record per window in one
 * locked map, keyed by the handles that window creation returns. CreateDialogParamA builds windows
 * and records from a template, and later calls find the record by its handle. Messages to a
 * control are answered from its record, while messages to a dialog go to its procedure with the
 * lock released, because procedures call back into these functions. The UserDialogs functions
 * imitate a user by changing a control's state and then sending the notification.
 */
#include "User/Dialogs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <vector>

#include "User/WinBase.h"
#include "User/WindowTable.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

namespace {

enum class Kind { Dialog, Button, Static, Edit, Combo, Trackbar };

// What the headless windows of this module keep beside the window table's handle and text.
struct Control {
  Kind kind = Kind::Static;
  HWND dialog = nullptr;  // the owning dialog; the dialog itself for Kind::Dialog
  int id = 0;
  DWORD style = 0;
  bool enabled = true;
  bool visible = true;
  UINT check = BST_UNCHECKED;
  std::vector<std::string> items;  // combo entries
  int selection = CB_ERR;
  LONG rangeMin = 0, rangeMax = 100, position = 0;
  // Dialogs only.
  DLGPROC proc = nullptr;
  LONG_PTR user = 0;
  LONG_PTR msgResult = 0;
  std::vector<HWND> controls;
};

// One lock guards both maps. It is not recursive, so code that holds it must not call a function
// here that takes it again.
struct State {
  std::mutex lock;
  std::map<HWND, Control> windows;
  std::map<HINSTANCE, const DialogTable*> linked;
};

State& S() {
  static auto* s = new State;
  return *s;
}

// Class names compare without regard to case; a null or unknown name counts as a static.
Kind KindOf(const char* className) {
  const std::string c = className ? className : "";
  if (strcasecmp(c.c_str(), "BUTTON") == 0) return Kind::Button;
  if (strcasecmp(c.c_str(), "EDIT") == 0) return Kind::Edit;
  if (strcasecmp(c.c_str(), "COMBOBOX") == 0) return Kind::Combo;
  if (strcasecmp(c.c_str(), TRACKBAR_CLASSA) == 0) return Kind::Trackbar;
  return Kind::Static;
}

// A table registered by AddLinkedDialogs wins; otherwise the instance is used as a dlopen handle
// and asked for its exported table routine.
const DialogTable* DialogsOf(HINSTANCE instance) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().linked.find(instance);
    if (it != S().linked.end()) return it->second;
  }
  char file[8];
  if (!instance || !GetModuleFileNameA(instance, file, sizeof file)) return nullptr;
  auto dialogs = reinterpret_cast<MODULE_DIALOGS_ROUTINE>(dlsym(instance, LUMO_MODULE_DIALOGS_ENTRY));
  return dialogs ? dialogs() : nullptr;
}

const DialogResource* FindTemplate(HINSTANCE instance, LPCSTR name) {
  // Only numbered templates: every dialog of the system is named by its resource number.
  const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  const DialogTable* table = DialogsOf(instance);
  // A value above 0xFFFF is a pointer to a string name, which the cast to WORD would have cut down
  // to an unrelated number.
  if (!table || reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) return nullptr;
  for (size_t i = 0; i < table->Count; ++i)
    if (table->Entries[i].Id == id) return &table->Entries[i];
  return nullptr;
}

// Average character width and height of the dialogs' font, in pixels: a dialog unit is a
// quarter of the first and an eighth of the second.
constexpr int kBaseUnitX = 6, kBaseUnitY = 13;

// Integer division drops fractions: 50 units across give 50 * 6 / 4 = 75 pixels, and 14 units down
// give 14 * 13 / 8 = 22.
RECT ToPixels(const RECT& units) {
  return {units.left * kBaseUnitX / 4, units.top * kBaseUnitY / 8, units.right * kBaseUnitX / 4,
          units.bottom * kBaseUnitY / 8};
}

// The state of a window of this module; under the lock.
Control* Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : &it->second;
}

// Dialogs and their controls answer here; every other window through its class.
bool IsDialogWindow(HWND hwnd) {
  std::lock_guard<std::mutex> hold(S().lock);
  return Find(hwnd) != nullptr;
}

// Copies the procedure out under the lock and calls it without the lock, so that it can use
// GetDlgItem or SendMessageA. A window without a procedure answers 0.
LRESULT CallDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (Control* d = Find(dialog)) proc = d->proc;
  }
  return proc ? proc(dialog, message, wParam, lParam) : 0;
}

// A control's answer to a message; under the lock. `text` changes go through the window table.
LRESULT ControlMessage(Control& c, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK: return c.check;
    case BM_SETCHECK: c.check = static_cast<UINT>(wParam); return 0;
    case CB_ADDSTRING:
      c.items.emplace_back(reinterpret_cast<const char*>(lParam));
      return static_cast<LRESULT>(c.items.size() - 1);
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = CB_ERR;
      return 0;
    case CB_GETCOUNT: return static_cast<LRESULT>(c.items.size());
    case CB_GETCURSEL: return c.selection;
    case CB_SETCURSEL:
      // As a size_t, an index of -1 exceeds the item count, so it clears the selection and answers
      // CB_ERR like other indexes out of range.
      if (static_cast<size_t>(wParam) >= c.items.size()) {
        c.selection = CB_ERR;
        return CB_ERR;
      }
      c.selection = static_cast<int>(wParam);
      return c.selection;
    case CB_GETLBTEXTLEN:
      return static_cast<size_t>(wParam) < c.items.size() ? static_cast<LRESULT>(c.items[wParam].size()) : CB_ERR;
    case CB_GETLBTEXT:
      if (static_cast<size_t>(wParam) >= c.items.size()) return CB_ERR;
      // The caller's buffer must hold the entry and its terminator; CB_GETLBTEXTLEN gives the
      // length without the terminator.
      std::strcpy(reinterpret_cast<char*>(lParam), c.items[wParam].c_str());
      return static_cast<LRESULT>(c.items[wParam].size());
    case TBM_GETPOS: return c.position;
    case TBM_GETRANGEMIN: return c.rangeMin;
    case TBM_GETRANGEMAX: return c.rangeMax;
    case TBM_SETRANGE:
      // Each half is read as a signed 16-bit value, so a range may start below zero: halves of
      // 0xFFF6 and 10 mean -10 to 10.
      c.rangeMin = static_cast<SHORT>(LOWORD(lParam));
      c.rangeMax = static_cast<SHORT>(HIWORD(lParam));
      // A position outside the new range moves to its nearer end. std::clamp needs the minimum not
      // to be above the maximum.
      c.position = std::clamp(c.position, c.rangeMin, c.rangeMax);
      return 0;
    case TBM_SETRANGEMIN: c.rangeMin = static_cast<LONG>(lParam); return 0;
    case TBM_SETRANGEMAX: c.rangeMax = static_cast<LONG>(lParam); return 0;
    case TBM_SETPOS: c.position = std::clamp(static_cast<LONG>(lParam), c.rangeMin, c.rangeMax); return 0;
    default: return 0;
  }
}

void Notify(HWND dialog, HWND control, int id, UINT code) {
  // The id travels in the low word and the code in the high word: id 5 with CBN_SELCHANGE (1)
  // gives 0x10005.
  CallDialog(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// The enabled control of a kind, or nullptr.
HWND Usable(HWND dialog, int id, Kind kind) {
  // GetDlgItem takes the lock itself, so it has to run before the lock is taken here.
  HWND control = GetDlgItem(dialog, id);
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = control ? Find(control) : nullptr;
  return c && c->kind == kind && c->enabled ? control : nullptr;
}

}  // namespace

// Works in three steps: make the windows, record their state under the lock, then send
// WM_INITDIALOG without it.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC dialogProc, LPARAM initParam) {
  const DialogResource* t = FindTemplate(instance, templateName);
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // With a zero origin, the right and bottom edges are the width and height.
  const RECT size = ToPixels({0, 0, t->Width, t->Height});
  HWND dialog =
      CreateWindowExA(0, "#32770", t->Caption, 0, 0, 0, size.right, size.bottom, parent, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  std::vector<HWND> controls;
  for (size_t i = 0; i < t->Count; ++i) {
    const DialogControl& ct = t->Controls[i];
    // Edges are converted first and subtracted later, so neighbouring controls still meet after
    // rounding: X 3 with width 3 runs from pixel 4 to 9, five pixels wide, though three units
    // alone would give four.
    const RECT place = ToPixels({ct.X, ct.Y, ct.X + ct.Width, ct.Y + ct.Height});
    controls.push_back(CreateWindowExA(0, ct.ClassName, ct.Text, ct.Style, place.left, place.top,
                                       place.right - place.left, place.bottom - place.top, dialog, nullptr, instance,
                                       nullptr));
  }
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Control d;
    d.kind = Kind::Dialog;
    d.dialog = dialog;
    d.proc = dialogProc;
    d.controls = controls;
    S().windows[dialog] = d;
    for (size_t i = 0; i < t->Count; ++i) {
      const DialogControl& ct = t->Controls[i];
      Control c;
      c.kind = KindOf(ct.ClassName);
      c.dialog = dialog;
      c.id = ct.Id;
      c.style = ct.Style;
      c.enabled = (ct.Style & WS_DISABLED) == 0;
      c.visible = (ct.Style & WS_VISIBLE) != 0;
      S().windows[controls[i]] = c;
    }
  }
  // The records are in place by now, so the procedure can already reach its controls by id.
  CallDialog(dialog, WM_INITDIALOG, 0, initParam);
  // A dialog is shown once made, so all of it waits to be painted.
  UserWindows::AddInvalid(dialog, nullptr, true);
  return dialog;
}

BOOL DestroyDialog(HWND dialog) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Control* d = Find(dialog);
    if (!d || d->kind != Kind::Dialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  // The records stay until the procedure returns, so it can still read its controls during
  // WM_DESTROY.
  CallDialog(dialog, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // The controls go first because their list lives in the dialog's own record.
    for (HWND control : Find(dialog)->controls) S().windows.erase(control);
    S().windows.erase(dialog);
  }
  return DestroyWindow(dialog);
}

// Searches in template order, so the first control wins when two share an id.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> hold(S().lock);
  Control* d = Find(dialog);
  if (d && d->kind == Kind::Dialog)
    for (HWND control : d->controls)
      if (Find(control)->id == id) return control;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = Find(control);
  return c && c->kind != Kind::Dialog ? c->id : 0;
}

// Routes by window: one not recorded here goes to its class procedure, text messages go to the
// window table, a control answers from its record, and a dialog's procedure gets the rest.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsDialogWindow(hwnd)) return UserWindows::CallProcedure(hwnd, message, wParam, lParam);
  if (message == WM_SETTEXT) return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam));
  if (message == WM_GETTEXT) return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
  if (message == WM_GETTEXTLENGTH) return GetWindowTextLengthA(hwnd);
  bool dialog = false;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Control* c = Find(hwnd);
    // Another thread may have destroyed the window since the check at the top, which released the
    // lock.
    if (!c) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    dialog = c->kind == Kind::Dialog;
    // Answering under the lock works because ControlMessage calls no dialog procedure.
    if (!dialog) return ControlMessage(*c, hwnd, message, wParam, lParam);
  }
  const LRESULT answer = CallDialog(hwnd, message, wParam, lParam);
  // A dialog procedure that leaves painting to the system still gets its dialog validated.
  if (message == WM_PAINT && !answer) return DefWindowProcA(hwnd, message, wParam, lParam);
  return answer;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    // A missing control leaves an empty string, so the caller does not read stale text.
    if (text && maxCount > 0) text[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, text, maxCount));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  SendMessageA(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  // A missing control answers 0, which is the same as BST_UNCHECKED.
  return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Ids in the range without a control are passed over, and the result is still TRUE.
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

namespace {

// Sets one flag of a window's state and tells what it was; false for a window this module does
// not know.
bool SwapFlag(HWND hwnd, bool Control::*flag, bool value, bool* was) {
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = Find(hwnd);
  if (!c) return false;
  *was = c->*flag;
  c->*flag = value;
  return true;
}

bool FlagOf(HWND hwnd, bool Control::*flag) {
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = Find(hwnd);
  return c && c->*flag;
}

}  // namespace

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasEnabled = true;
  // The answer is whether the window was disabled.
  return SwapFlag(hwnd, &Control::enabled, enable != FALSE, &wasEnabled) && !wasEnabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) { return FlagOf(hwnd, &Control::enabled) ? TRUE : FALSE; }

// Answers whether the window was visible before the call. For dialogs and controls, SW_HIDE hides
// and any other command shows.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible = false;
  if (!IsDialogWindow(hwnd)) return UserWindows::Show(hwnd, command, &wasVisible) && wasVisible ? TRUE : FALSE;
  return SwapFlag(hwnd, &Control::visible, command != SW_HIDE, &wasVisible) && wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (!IsDialogWindow(hwnd)) return UserWindows::Visible(hwnd) ? TRUE : FALSE;
  return FlagOf(hwnd, &Control::visible) ? TRUE : FALSE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  std::lock_guard<std::mutex> hold(S().lock);
  Control* d = Find(dialog);
  if (!d || d->kind != Kind::Dialog || !rect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = ToPixels(*rect);
  return TRUE;
}

// Negative indexes belong to the window table; DWLP_MSGRESULT and DWLP_USER are slots of a
// dialog's record. A result of 0 can be a real previous value as well as a failure.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  if (index < 0) {
    LONG_PTR previous = 0;
    return UserWindows::SetLong(hwnd, index, value, &previous) ? previous : 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = Find(hwnd);
  if (!c || c->kind != Kind::Dialog || (index != DWLP_USER && index != DWLP_MSGRESULT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR& slot = index == DWLP_USER ? c->user : c->msgResult;
  const LONG_PTR previous = slot;
  slot = value;
  return previous;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  if (index < 0) {
    LONG_PTR value = 0;
    return UserWindows::GetLong(hwnd, index, &value) ? value : 0;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = Find(hwnd);
  if (!c || c->kind != Kind::Dialog || (index != DWLP_USER && index != DWLP_MSGRESULT)) return 0;
  return index == DWLP_USER ? c->user : c->msgResult;
}

namespace UserDialogs {

void AddLinkedDialogs(HINSTANCE instance, const DialogTable* dialogs) {
  std::lock_guard<std::mutex> hold(S().lock);
  // Keeps the pointer and not a copy, so the table must outlive its use. A second call for the
  // same instance replaces the first.
  S().linked[instance] = dialogs;
}

bool Click(HWND dialog, int id) {
  HWND control = Usable(dialog, id, Kind::Button);
  if (!control) return false;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Control* c = Find(control);
    const DWORD type = c->style & BS_TYPEMASK;
    // Group boxes share the button class, but a user cannot click them.
    if (type == BS_GROUPBOX) return false;
    if (type == BS_AUTOCHECKBOX) c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    // An automatic radio button checks itself and clears the others of the dialog's group,
    // here the radio buttons of consecutive ids around it, up to one that starts a group.
    if (type == BS_AUTORADIOBUTTON) {
      // Walks down and then up from the clicked id. With groups starting at ids 10 and 13, a click
      // on 11 clears 10 and stops there, then clears 12 and stops before 13.
      for (int step : {-1, 1}) {
        bool groupStarted = (c->style & WS_GROUP) != 0;
        for (int other = id + step; !(step < 0 && groupStarted); other += step) {
          auto sibling = std::find_if(Find(dialog)->controls.begin(), Find(dialog)->controls.end(),
                                      [&](HWND h) { return Find(h)->id == other; });
          if (sibling == Find(dialog)->controls.end()) break;
          Control* s = Find(*sibling);
          if ((s->style & BS_TYPEMASK) != BS_AUTORADIOBUTTON || (step > 0 && (s->style & WS_GROUP))) break;
          s->check = BST_UNCHECKED;
          groupStarted = (s->style & WS_GROUP) != 0;
        }
      }
      c->check = BST_CHECKED;
    }
  }
  // Sent after the lock is released, since CallDialog takes it, and after the check state changed,
  // so the procedure reads the new state.
  Notify(dialog, control, id, BN_CLICKED);
  return true;
}

bool SelectItem(HWND dialog, int id, int index) {
  HWND control = Usable(dialog, id, Kind::Combo);
  // CB_SETCURSEL does not notify by itself, so the notification follows here; an index out of
  // range sends none.
  if (!control || SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) return false;
  Notify(dialog, control, id, CBN_SELCHANGE);
  return true;
}

// TBM_SETPOS clamps the position to the range, and the notification goes out even when the
// position did not change.
bool SlideTo(HWND dialog, int id, int position) {
  HWND control = Usable(dialog, id, Kind::Trackbar);
  if (!control) return false;
  SendMessageA(control, TBM_SETPOS, TRUE, position);
  // The header lives on this stack frame, so the procedure must not keep its address.
  NMHDR header{control, static_cast<UINT_PTR>(id), NM_RELEASEDCAPTURE};
  CallDialog(dialog, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
  return true;
}

// Replaces the whole text, then reports the change before the loss of focus, so a procedure that
// acts on either sees the new text.
bool TypeText(HWND dialog, int id, const std::string& text) {
  HWND control = Usable(dialog, id, Kind::Edit);
  if (!control) return false;
  SetWindowTextA(control, text.c_str());
  Notify(dialog, control, id, EN_CHANGE);
  Notify(dialog, control, id, EN_KILLFOCUS);
  return true;
}

// Returns a copy taken under the lock; a missing control or one without entries gives an empty
// list.
std::vector<std::string> ComboItems(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  std::lock_guard<std::mutex> hold(S().lock);
  Control* c = control ? Find(control) : nullptr;
  return c ? c->items : std::vector<std::string>{};
}

}  // namespace UserDialogs
