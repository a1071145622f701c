// The class library's windows: CWnd over the machine's windows, the message maps that route a
// window's messages to members of its object, the window classes it registers and the device
// contexts it hands out.
//
// A window made by CreateEx belongs to its object from its first message on; Attach lends a
// window made elsewhere to an object, whose messages stay with that window's own procedure.
// Each live handle belongs to one object at a time (the permanent map).
#pragma once

#include "Mfc/AfxDisp.h"
#include "User/Gdi.h"
#include "User/WinUser.h"

#define afx_msg

// A device context lent to the class library. It never deletes its context: the contexts it
// wraps are windows' own, which go with their windows.
class CDC : public CObject {
 public:
  CDC() = default;
  explicit CDC(HDC hDC) : m_hDC(hDC) {}

  HDC GetSafeHdc() const { return m_hDC; }

  HDC m_hDC = nullptr;
};

struct CPoint : public POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int initX, int initY) : POINT{initX, initY} {}
};

class CWnd;

// One message-map entry: the message and the handler that unpacks its parameters.
typedef LRESULT (*AFX_PMSG)(CWnd* pWnd, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // with no handler: the end of the map
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // none for CWnd's own
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static_assert(sizeof(ThisClass) > 0);                                           \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                     \
  {0, nullptr}};                                                                              \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                         \
  }

// The handlers' shapes: OnPaint(), OnMove(int x, int y), OnSize(UINT nType, int cx, int cy),
// BOOL OnEraseBkgnd(CDC*), OnRButtonDblClk(UINT nFlags, CPoint point), OnDestroy().
#define AFX_MSG_ENTRY(message, ...) \
  {message, [](CWnd* pWnd, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam) -> LRESULT { __VA_ARGS__; }},
#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, static_cast<ThisClass*>(pWnd)->OnPaint(); return 0)
#define ON_WM_MOVE()                                                                                          \
  AFX_MSG_ENTRY(WM_MOVE, static_cast<ThisClass*>(pWnd)->OnMove(static_cast<short>(LOWORD(lParam)),           \
                                                              static_cast<short>(HIWORD(lParam)));           \
                return 0)
#define ON_WM_SIZE()                                                                                    \
  AFX_MSG_ENTRY(WM_SIZE, static_cast<ThisClass*>(pWnd)->OnSize(static_cast<UINT>(wParam), LOWORD(lParam), \
                                                              HIWORD(lParam));                         \
                return 0)
#define ON_WM_ERASEBKGND()                                                  \
  AFX_MSG_ENTRY(WM_ERASEBKGND, CDC dc(reinterpret_cast<HDC>(wParam));       \
                return static_cast<ThisClass*>(pWnd)->OnEraseBkgnd(&dc))
#define ON_WM_RBUTTONDBLCLK()                                                                          \
  AFX_MSG_ENTRY(WM_RBUTTONDBLCLK,                                                                      \
                static_cast<ThisClass*>(pWnd)->OnRButtonDblClk(                                        \
                    static_cast<UINT>(wParam),                                                         \
                    CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)))); \
                return 0)
#define ON_WM_DESTROY() AFX_MSG_ENTRY(WM_DESTROY, static_cast<ThisClass*>(pWnd)->OnDestroy(); return 0)

// The procedure of every class AfxRegisterWndClass registers: it finds the window's object and
// runs its WindowProc in the module state the object was made in.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

// A class with these attributes for the current module, registered on first use; its name stays
// valid for the life of the process.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)

 public:
  CWnd() = default;
  // A window still owned is destroyed with its object.
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // The object a live handle belongs to, or none.
  static CWnd* FromHandlePermanent(HWND hWnd);
  // FALSE for a handle that is not a window or that belongs to an object already, and while this
  // object holds one.
  BOOL Attach(HWND hWndNew);
  HWND Detach();
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  virtual BOOL DestroyWindow();

  BOOL ShowWindow(int nCmdShow);
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  void GetClientRect(LPRECT lpRect) const;
  void ClientToScreen(LPPOINT lpPoint) const;
  void ClientToScreen(LPRECT lpRect) const;
  void Invalidate(BOOL bErase = TRUE);
  void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
  void UpdateWindow();
  void SetWindowText(LPCSTR lpszString);
  // The window's context, lent until ReleaseDC; none for a window that has none.
  CDC* GetDC();
  int ReleaseDC(CDC* pDC);

  // The message map first, then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling of the message being handled.
  LRESULT Default();

  HWND m_hWnd = nullptr;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  // FALSE when no map entry handles the message.
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

  afx_msg void OnPaint() { Default(); }
  afx_msg void OnMove(int, int) { Default(); }
  afx_msg void OnSize(UINT, int, int) { Default(); }
  afx_msg BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
  afx_msg void OnRButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnDestroy() { Default(); }
};
