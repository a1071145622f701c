// The user32 subset of the emulated machine: headless windows (a handle, a text and an owning
// thread, nothing drawn), per-thread message queues, message boxes that are recorded instead of
// shown, and the cursor's display count. String resources are in User/Resources.h.
#pragma once

#include <string>
#include <vector>

#include "User/Module.h"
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


struct POINT {
  LONG x;
  LONG y;
};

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
#define WM_SETTEXT 0x000Cu
#define WM_QUIT 0x0012u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_USER 0x0400u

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

// Windows are owned by the thread that creates them; only the window name (text) and the
// parent matter here.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Copies at most maxCount - 1 characters and a terminating zero; returns the characters copied.
int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount);
int GetWindowTextLengthA(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
// Only GW_CHILD: the first (oldest) child of a window, or NULL.
#define GW_CHILD 5u
HWND GetWindow(HWND hwnd, UINT command);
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

}  // namespace UserWindows
