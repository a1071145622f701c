// CWnd: the permanent map of handles to objects, the window procedure that routes messages
// through it, window classes, and the members over the machine's window functions.
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Mfc/AfxWin.h"

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {

struct HandleMap {
  std::mutex lock;
  std::map<HWND, CWnd*> windows;
};

HandleMap& Permanent() {
  static auto* map = new HandleMap;
  return *map;
}

// The object CreateEx is making a window for, until the window's first message claims it.
thread_local CWnd* t_pWndInit = nullptr;
// The message each thread is handling, for Default.
thread_local MSG t_lastSentMsg{};

const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, nullptr}};

}  // namespace

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (!pWnd && t_pWndInit) {
    pWnd = t_pWndInit;
    t_pWndInit = nullptr;
    if (!pWnd->Attach(hWnd)) pWnd = nullptr;
  }
  // A window whose object let it go gets the default handling.
  if (!pWnd) return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);

  AFX_MANAGE_STATE(pWnd->m_pModuleState);
  const MSG previous = t_lastSentMsg;
  t_lastSentMsg = MSG{hWnd, nMsg, wParam, lParam, 0, {0, 0}};
  const LRESULT result = pWnd->WindowProc(nMsg, wParam, lParam);
  t_lastSentMsg = previous;
  // The window is gone after its last message: the object no longer holds it.
  if (nMsg == WM_NCDESTROY && pWnd->m_hWnd == hWnd) pWnd->Detach();
  return result;
}

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
  static std::mutex lock;
  static auto* names = new std::set<std::string>;
  const HINSTANCE instance = AfxGetInstanceHandle();
  char name[96];
  std::snprintf(name, sizeof(name), "Afx:%p:%x:%p:%p:%p", static_cast<void*>(instance), nClassStyle,
                static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
  std::lock_guard<std::mutex> hold(lock);
  const char* kept = names->emplace(name).first->c_str();
  WNDCLASSA wc{};
  if (GetClassInfoA(instance, kept, &wc)) return kept;
  wc.style = nClassStyle;
  wc.lpfnWndProc = AfxWndProc;
  wc.hInstance = instance;
  wc.hIcon = hIcon;
  wc.hCursor = hCursor;
  wc.hbrBackground = hbrBackground;
  wc.lpszClassName = kept;
  return RegisterClassA(&wc) ? kept : nullptr;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP map = {nullptr, &kNoEntries[0]};
  return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::~CWnd() {
  // A window another thread owns cannot be destroyed from here; it is let go instead.
  if (m_hWnd && !DestroyWindow()) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  HandleMap& map = Permanent();
  std::lock_guard<std::mutex> hold(map.lock);
  auto it = map.windows.find(hWnd);
  return it == map.windows.end() ? nullptr : it->second;
}

BOOL CWnd::Attach(HWND hWndNew) {
  if (m_hWnd || !hWndNew || !IsWindow(hWndNew)) return FALSE;
  HandleMap& map = Permanent();
  std::lock_guard<std::mutex> hold(map.lock);
  if (!map.windows.emplace(hWndNew, this).second) return FALSE;
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  const HWND hWnd = m_hWnd;
  if (!hWnd) return nullptr;
  HandleMap& map = Permanent();
  std::lock_guard<std::mutex> hold(map.lock);
  map.windows.erase(hWnd);
  m_hWnd = nullptr;
  return hWnd;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  if (m_hWnd) return FALSE;
  CWnd* const outer = t_pWndInit;
  t_pWndInit = this;
  const HWND hWnd = CreateWindowExA(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight,
                                    hWndParent, nIDorHMenu, AfxGetInstanceHandle(), lpParam);
  // A class whose procedure is not ours never claimed the object.
  if (t_pWndInit == this) t_pWndInit = outer;
  if (hWnd && !m_hWnd) Attach(hWnd);
  return hWnd != nullptr;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  const HWND hWnd = m_hWnd;
  if (!::DestroyWindow(hWnd)) return FALSE;
  // A lent window's last message went to its own procedure, not through ours.
  if (m_hWnd == hWnd) Detach();
  return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
  ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }

void CWnd::ClientToScreen(LPPOINT lpPoint) const { ::ClientToScreen(m_hWnd, lpPoint); }

void CWnd::ClientToScreen(LPRECT lpRect) const {
  POINT corners[2] = {{lpRect->left, lpRect->top}, {lpRect->right, lpRect->bottom}};
  ::ClientToScreen(m_hWnd, &corners[0]);
  ::ClientToScreen(m_hWnd, &corners[1]);
  *lpRect = RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

void CWnd::Invalidate(BOOL bErase) { ::InvalidateRect(m_hWnd, nullptr, bErase); }

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) { ::InvalidateRect(m_hWnd, lpRect, bErase); }

void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

void CWnd::SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

CDC* CWnd::GetDC() {
  // Without a window GetDC would hand out the screen's context.
  if (!m_hWnd) return nullptr;
  const HDC hDC = ::GetDC(m_hWnd);
  return hDC ? new CDC(hDC) : nullptr;
}

int CWnd::ReleaseDC(CDC* pDC) {
  if (!pDC) return 0;
  const int released = ::ReleaseDC(m_hWnd, pDC->m_hDC);
  delete pDC;
  return released;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  const MSG& msg = t_lastSentMsg;
  return DefWindowProc(msg.message, msg.wParam, msg.lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry)
      if (entry->nMessage == message) {
        *pResult = entry->pfn(this, wParam, lParam);
        return TRUE;
      }
  return FALSE;
}
