/*
 * Runs a property page whose window is a dialog from the module's resources. The host gives the
 * page a site and one object, then activates it; activation creates the dialog and stores the
 * page's address in it, so that window messages find their way back to the object. The site
 * pointer, the object flag and the dialog handle record how far this has gone, and methods that
 * need one of them return E_UNEXPECTED without it. Derived classes do the real work in the On...
 * hooks, and their edits are applied only while the page is marked dirty.
 */
#include "DirectShow/BaseClasses/PropertyPage.h"

#include "DirectShow/BaseClasses/Factory.h"
#include "User/Resources.h"
#include "Win/Strings.h"

namespace {
constexpr int kTitleChars = 256;
}

CBasePropertyPage::CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePropertyPage::NonDelegatingRelease() {
  // The count is still 1 here, so this is the last release. Site and object go now, while
  // OnDisconnect still reaches the derived class; from the base destructor it no longer would.
  if (m_cRef == 1) {
    if (m_pPageSite) SetPageSite(nullptr);
    if (m_bObjectSet) SetObjects(0, nullptr);
  }
  return CUnknown::NonDelegatingRelease();
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    // A second site is refused until the first has been cleared with null, so each AddRef is
    // matched by one Release.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (!m_pPageSite) return E_UNEXPECTED;
  m_pPageSite->Release();
  m_pPageSite = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  char title[kTitleChars];
  LoadStringA(AmModuleHandle(), static_cast<UINT>(m_TitleId), title, sizeof(title));
  LPOLESTR copy = nullptr;
  // The caller owns the title and frees it with CoTaskMemFree, so it gets its own copy, not the
  // local buffer.
  const HRESULT hr = AMGetWideString(WinStrings::Widen(title).c_str(), &copy);
  if (FAILED(hr)) return hr;
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = copy;
  pPageInfo->size = SIZE{0, 0};  // nothing is laid out on this machine
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  // One object connects and zero disconnects; two or more are refused. No reference is taken here,
  // so an override of OnConnect must AddRef what it keeps.
  if (cObjects == 1) {
    if (!ppUnk || !*ppUnk) return E_POINTER;
    m_bObjectSet = TRUE;
    return OnConnect(*ppUnk);
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
  if (!prect) return E_POINTER;
  if (m_hwnd) return E_UNEXPECTED;
  // WM_INITDIALOG arrives before this call returns, while m_hwnd is still null; code handling that
  // message has to use m_Dlg or the handle it is passed.
  m_hwnd = CreateDialogParamA(AmModuleHandle(), MAKEINTRESOURCEA(m_DialogId), hwndParent, &CBasePropertyPage::DialogProc,
                              reinterpret_cast<LPARAM>(this));
  if (!m_hwnd) return E_OUTOFMEMORY;
  OnActivate();
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // The hook runs while the controls still exist, so it can read them. Clearing m_hwnd afterwards
  // lets Activate work again.
  OnDeactivate();
  DestroyDialog(m_hwnd);
  m_hwnd = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  if (!prect) return E_POINTER;
  return m_hwnd ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    // Only WM_INITDIALOG carries the page's address, so it is kept in the window for later
    // messages. Earlier ones, such as WM_SETFONT, find null and get FALSE.
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (!page) return FALSE;
    page->m_Dlg = hwnd;
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  return page ? page->OnReceiveMessage(hwnd, uMsg, wParam, lParam) : FALSE;
}
