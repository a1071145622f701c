// CLumoRenderPage: the playback filter's property page, on which the user picks the analogue
// output connector and the TV standard of the board's video output.
#pragma once

#include "DirectShow/BaseClasses/PropertyPage.h"
#include "LumoRenderOptions.h"

class CLumoRenderFilter;
class CLumoRenderInputPin;
class CLumoRenderPreviewPin;

// Dialog 106 and its controls.
inline constexpr int LUMO_RENDER_PAGE_DIALOG = 106;
inline constexpr int LUMO_RENDER_PAGE_TITLE = 1;
inline constexpr int LUMO_RENDER_PAGE_GROUP = 1046;
inline constexpr int LUMO_RENDER_PAGE_OUTPUT = 1021;
inline constexpr int LUMO_RENDER_PAGE_STANDARD = 1033;
inline constexpr int LUMO_RENDER_PAGE_LOGO = 2;
inline constexpr int LUMO_RENDER_PAGE_STANDARD_ROWS = 7;

class CLumoRenderPage : public CBasePropertyPage {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  explicit CLumoRenderPage(LPUNKNOWN outer);

  void Refresh();
  void FillStandards(HWND dialog);
  void FillOutputs(HWND dialog);
  void OnOutputChange();
  HRESULT OnStandardChange();

  LONG m_standards[LUMO_RENDER_PAGE_STANDARD_ROWS] = {};
  ILumoRenderOptions* m_options = nullptr;
  CLumoRenderFilter* m_filter = nullptr;
  CLumoRenderInputPin* m_videoPin = nullptr;
  CLumoRenderInputPin* m_audioPin = nullptr;
  CLumoRenderPreviewPin* m_previewPin = nullptr;
  BOOL m_refreshing = FALSE;
};
