// Headless dialogs: a module's dialog templates (its resources, found through the instance
// handle like its strings), dialogs made from them with a child window per control, the
// dialog procedure that receives the dialog's messages, and the state of the standard controls
// (buttons, statics, edits, combo boxes, trackbars) behind the messages that read and change
// them, laid out as their templates say. The controls draw nothing (what a dialog paints goes
// through User/Gdi.h); tests drive a dialog as a user would through UserDialogs.
#pragma once

#include <string>
#include <vector>

#include "User/WinUser.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

#define WM_SETREDRAW 0x000Bu
#define WM_NOTIFY 0x004Eu
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_HSCROLL 0x0114u

#define WS_TABSTOP 0x00010000u

#define BS_PUSHBUTTON 0x0u
#define BS_AUTOCHECKBOX 0x3u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0u
#define BST_CHECKED 1u
#define BN_CLICKED 0u

#define CBS_DROPDOWNLIST 0x3u
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CBN_SELCHANGE 1u

#define EN_KILLFOCUS 0x0200u
#define EN_CHANGE 0x0300u

#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define NM_RELEASEDCAPTURE (static_cast<UINT>(-16))

// SetWindowLongPtr and GetWindowLongPtr (User/WinUser.h) reach these slots of a dialog.
#define DWLP_MSGRESULT 0
#define DWLP_USER 8

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// A control of a template: its id, class ("BUTTON", "STATIC", "EDIT", "COMBOBOX",
// TRACKBAR_CLASSA), first text, style and, where the template lays it out, its place and size
// in dialog units.
struct DialogControl {
  int Id;
  const char* ClassName;
  const char* Text;
  DWORD Style;
  SHORT X = 0, Y = 0, Width = 0, Height = 0;
};

// A template's size is in dialog units too; its font's base units are those of "MS Sans Serif"
// 8, the font of every dialog of the system.
struct DialogResource {
  WORD Id;
  const char* Caption;
  const DialogControl* Controls;
  size_t Count;
  SHORT Width = 0, Height = 0;
};

struct DialogTable {
  const DialogResource* Entries;
  size_t Count;
};

// What a module exports for its dialogs: extern "C" const DialogTable* LumoModuleDialogs();
#define LUMO_MODULE_DIALOGS_ENTRY "LumoModuleDialogs"
typedef const DialogTable* (*MODULE_DIALOGS_ROUTINE)();

// Makes the dialog at its parent's client origin (the screen's for a top-level one) and its
// controls at their places in pixels, then sends WM_INITDIALOG with `initParam`. NULL with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such template.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC dialogProc, LPARAM initParam);
// A dialog gets WM_DESTROY before it and its controls go.
BOOL DestroyDialog(HWND dialog);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and clears the other buttons from first to last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// Layout: converts dialog units to pixels of the dialog's font.
BOOL MapDialogRect(HWND dialog, LPRECT rect);
#define SendDlgItemMessage SendDlgItemMessageA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
#define CreateDialogParam CreateDialogParamA

namespace UserDialogs {

// Dialogs of a module linked into the program (see UserResources::AddLinkedModule).
void AddLinkedDialogs(HINSTANCE instance, const DialogTable* dialogs);

// What a user does, each ending in the notification the dialog procedure gets. False when the
// control is missing, disabled or of another kind.
bool Click(HWND dialog, int id);                                 // buttons: BN_CLICKED
bool SelectItem(HWND dialog, int id, int index);                 // combo boxes: CBN_SELCHANGE
bool SlideTo(HWND dialog, int id, int position);                 // trackbars: WM_NOTIFY
bool TypeText(HWND dialog, int id, const std::string& text);     // edits: EN_CHANGE, EN_KILLFOCUS

// A combo box's entries, for checks.
std::vector<std::string> ComboItems(HWND dialog, int id);

}  // namespace UserDialogs
