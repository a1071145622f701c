// CBasePropertyPage: a property page made of a dialog of the module's resources. The page
// connects to the object it edits through SetObjects, makes its dialog on Activate and passes
// every dialog message to OnReceiveMessage; Apply hands a dirty page's changes to
// OnApplyChanges.
#pragma once

#include "Com/OCIdl.h"
#include "DirectShow/BaseClasses/ComBase.h"
#include "User/Dialogs.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(const char* pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override = default;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release also lets go of the site and the object.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  virtual HRESULT OnConnect(IUnknown* pUnknown) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) { return FALSE; }

 protected:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd = nullptr;  // the page's dialog while active
  HWND m_Dlg = nullptr;   // the same, known from WM_INITDIALOG on
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bObjectSet = FALSE;
  BOOL m_bDirty = FALSE;
  int m_TitleId;
  int m_DialogId;
};
