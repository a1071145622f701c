// The user32 subset of the emulated machine: headless windows (a handle, a text, an owning
// thread, a class with its window procedure, a style and a place, shown nowhere), per-thread
// message queues, painting into a window's device context (User/Gdi.h), message boxes that are
// recorded instead of shown, and the cursor's display count. String resources are in
// User/Resources.h.
//
// Windows have no frame: the client area is the whole window. Sent messages run the window
// procedure on the sending thread.
#pragma once

#include <string>
#include <vector>

#include "User/Module.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif


struct POINT {
  LONG x;
  LONG y;
};
typedef POINT *PPOINT, *LPPOINT;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG *PMSG, *LPMSG;

#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_USER 0x0400u

#define SIZE_RESTORED 0u
#define SIZE_MINIMIZED 1u
#define SIZE_MAXIMIZED 2u
#define MAKELPARAM(l, h) (static_cast<LPARAM>(MAKELONG(l, h)))

#define VK_RETURN 0x0Du
#define VK_ESCAPE 0x1Bu
#define VK_SPACE 0x20u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// Messages a queue holds at most, as on the target.
constexpr size_t kMessageQueueLimit = 10000;

// Queues belong to threads; a thread has one once it calls PeekMessage or creates a window,
// and posting to the calling thread's own id creates it too.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// The oldest message of the calling thread's queue for `hwnd` (NULL: any) whose number lies in
// min..max (0, 0: any); FALSE when there is none.
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT messageFilterMin, UINT messageFilterMax, UINT removeMessage);
#define PostMessage PostMessageA
#define PostThreadMessage PostThreadMessageA
#define PeekMessage PeekMessageA

// The oldest message as PeekMessage finds it, and then WM_PAINT for a window of the thread
// that has something to paint (it stays until the window is painted).
LRESULT DispatchMessageA(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
#define DispatchMessage DispatchMessageA

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
typedef WORD ATOM;

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u

typedef struct tagWNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
} WNDCLASSA, *LPWNDCLASSA;
typedef WNDCLASSA WNDCLASS;
static_assert(sizeof(WNDCLASSA) == 40);

typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;
static_assert(sizeof(CREATESTRUCTA) == 48);

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)

// A class name may be registered once per machine; 0 with ERROR_CLASS_ALREADY_EXISTS after that.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, LPWNDCLASSA windowClass);
// The system's cursors and icons (IDC_ARROW, IDI_APPLICATION); NULL for any other.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
#define RegisterClass RegisterClassA
#define UnregisterClass UnregisterClassA
#define GetClassInfo GetClassInfoA
#define LoadCursor LoadCursorA
#define LoadIcon LoadIconA

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_GROUP 0x00020000u  // in a dialog: the first control of a group
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

// Windows are owned by the thread that creates them. A window of a registered class gets
// WM_NCCREATE (FALSE fails the creation), WM_CREATE (-1 fails it), then WM_SIZE and WM_MOVE;
// any other class name makes a window without a procedure (the system's controls).
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owning thread may destroy a window; the window and then its children get WM_DESTROY
// and WM_NCDESTROY before they go.
BOOL DestroyWindow(HWND hwnd);
// To a window of a registered class: its procedure's answer. To a dialog or control
// (User/Dialogs.h): the dialog procedure's or the control's.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// WM_SETTEXT, WM_GETTEXT(LENGTH), WM_PAINT (validates), WM_ERASEBKGND (the class brush),
// WM_CLOSE (destroys); 0 for the rest.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageA
#define CallWindowProc CallWindowProcA
#define DefWindowProc DefWindowProcA

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// The window and all its parents have WS_VISIBLE.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsZoomed(HWND hwnd);

#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC GWL_WNDPROC
#define GWLP_USERDATA GWL_USERDATA
// The negative slots of any window; the dialog slots (User/Dialogs.h) of a dialog.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
#define SetWindowLongPtr SetWindowLongPtrA
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongA SetWindowLongPtrA
#define GetWindowLongA GetWindowLongPtrA
#define SetWindowLong SetWindowLongPtrA
#define GetWindowLong GetWindowLongPtrA

// A top-level window's place is in screen coordinates, a child's in its parent's client area.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define HWND_TOP (static_cast<HWND>(nullptr))
// The z-order is not kept: insertAfter is ignored.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// NULL stands for the screen. Returns the offset moved by, x in the low word and y in the high.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
// The previous parent; NULL (ERROR_INVALID_PARAMETER) when the new parent is the window itself
// or one of its children.
HWND SetParent(HWND child, HWND newParent);
HWND GetParent(HWND hwnd);

// Painting: an invalidated window is painted by UpdateWindow or when its thread's PeekMessage
// finds WM_PAINT; BeginPaint sends WM_ERASEBKGND first when the invalidation asked for erasing.
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;
static_assert(sizeof(PAINTSTRUCT) == 64);

// A NULL rectangle is the whole client area.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL UpdateWindow(HWND hwnd);
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A window has one device context for its life (as with CS_OWNDC); NULL is the screen's.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HWND WindowFromDC(HDC hdc);
BOOL IsWindow(HWND hwnd);
#define GW_CHILD 5u
// GW_CHILD only: the window's first child, the one made first.
HWND GetWindow(HWND hwnd, UINT command);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Copies at most maxCount - 1 characters and a terminating zero; returns the characters copied.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount);
int GetWindowTextLengthA(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
#define CreateWindowEx CreateWindowExA
#define SetWindowText SetWindowTextA
#define GetWindowText GetWindowTextA
#define GetWindowTextLength GetWindowTextLengthA

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Recorded, never shown; answers IDOK unless a test set another answer.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxA

// Formats as printf does into a buffer the caller makes large enough; like the target, it writes
// at most 1024 characters and the terminator. Returns the characters written.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
#define wsprintf wsprintfA

// Returns the new display count; the cursor shows while it is 0 or more.
int ShowCursor(BOOL show);

namespace UserWindows {

// Every text the window has had, oldest first (its creation name included).
std::vector<std::string> TextHistory(HWND hwnd);
// Windows alive on the machine.
size_t CountWindows();

struct ShownMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<ShownMessageBox> MessageBoxesShown();
void ClearMessageBoxes();
void SetMessageBoxAnswer(int answer);

// The cursor's display count (0 = shown, as at start).
int CursorDisplayCount();

// Messages waiting in a thread's queue (0 when it has none).
size_t QueuedMessages(DWORD threadId);

// Whether a window has something to paint.
bool NeedsPaint(HWND hwnd);

}  // namespace UserWindows
