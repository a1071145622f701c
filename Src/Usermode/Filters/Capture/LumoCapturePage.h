// CLumoCapturePage: the capture filter's property page. Its dialog shows and changes the
// capture format, quality, video source, TV standard, picture controls, field order and the
// board's loop-through and gain options; every change goes to the filter or its capture pin at
// once, so the page never becomes dirty and has nothing to apply.
#pragma once

#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/PropertyPage.h"
#include "LumoCaptureOptions.h"

class CLumoCaptureFilter;
class CLumoCapturePin;
class CMediaType;
struct StandardSizes;

// Entries of the standard combo box at most.
inline constexpr int LUMO_PAGE_STANDARDS = 7;
// Characters of a picture control's edit that are read.
inline constexpr int LUMO_PAGE_EDIT_CHARS = 30;
// The edits show a picture control's value less its middle.
inline constexpr LONG LUMO_PAGE_EDIT_BIAS = 128;

class CLumoCapturePage : public CBasePropertyPage {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnDeactivate() override { return S_OK; }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CLumoCapturePage(LPUNKNOWN outer);

  void OnInitDialog();
  void OnTrackbar(const NMHDR* header);
  void OnCommand(WORD id, WORD code);
  void OnProcAmpEdit(int control, WORD code);
  void OnSourceChange();
  void OnOptionClick(int control);
  HRESULT OnFrameSettings(int control);
  HRESULT OnStandardChange(LRESULT index);
  // The capture pin's current format and the sizes of the filter's current standard.
  HRESULT CurrentFormat(CMediaType* format, const StandardSizes** sizes);
  // Writes a picture size into the capture pin's current format and sets it.
  HRESULT ApplyFrameSize(AM_MEDIA_TYPE* format, LONG width, LONG height);
  void InitSliders();
  void Refresh();
  void RefreshStandards();
  void RefreshSources();
  void RefreshFrameSettings(LONG standard);
  void RefreshPictureControls();
  void RefreshQuality();
  void RefreshOptions();

  BOOL m_refreshing = FALSE;
  LONG m_standards[LUMO_PAGE_STANDARDS] = {};
  ILumoCaptureOptions* m_options = nullptr;
  CLumoCaptureFilter* m_filter = nullptr;
  CLumoCapturePin* m_capturePin = nullptr;
  // Another client streams on the board: the settings stay disabled while the page is open.
  BOOL m_settingsLocked = FALSE;
};
