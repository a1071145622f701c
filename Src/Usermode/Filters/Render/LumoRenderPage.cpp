/*
 * Fills two combo boxes from the playback filter and its video pin, and sends the user's choice
 * straight back to them. OnConnect fetches the filter and pin pointers through ILumoRenderOptions,
 * and they may be used only until OnDisconnect releases that interface. WM_INITDIALOG fills the
 * lists through Refresh, and WM_COMMAND leads to the change handlers. Those handlers work from row
 * numbers, so the order in which rows are added is part of the logic.
 */
#include "LumoRenderPage.h"

#include <new>

#include "LumoRenderFilter.h"
#include "LumoRenderInputPin.h"
#include "User/Dialogs.h"

namespace {

// One list row can stand for several offered standards, but choosing it sets the single one in
// format.
struct StandardRow {
  LONG offeredBits;  // the row is offered when the filter offers one of these
  const char* text;
  LONG format;
};
constexpr StandardRow kStandardRows[LUMO_RENDER_PAGE_STANDARD_ROWS] = {
    {0x3, "NTSC", AnalogVideo_NTSC_M},         {0x1B0, "PAL", AnalogVideo_PAL_B},
    {0x7F000, "SECAM", AnalogVideo_SECAM_B},   {0x200, "PAL_M", AnalogVideo_PAL_M},
    {0x100400, "PAL_N", AnalogVideo_PAL_N},    {0x4, "NTSC_433", AnalogVideo_NTSC_433},
    {0x800, "PAL 60", AnalogVideo_PAL_60},
};
// Outputs 0 to 2 are asked for their route. If none answers, the search ends at 3, and selecting a
// row past the end of the list clears the selection.
constexpr LONG kOutputsLooked = 3;

void Redraw(HWND dialog, int id, BOOL on) { SendDlgItemMessageA(dialog, id, WM_SETREDRAW, on, 0); }

void AddRow(HWND dialog, int id, const char* text) {
  SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

CUnknown* WINAPI CLumoRenderPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* page = new (std::nothrow) CLumoRenderPage(outer);
  if (!page) *phr = E_OUTOFMEMORY;
  return page;
}

CLumoRenderPage::CLumoRenderPage(LPUNKNOWN outer)
    : CBasePropertyPage("Lumo render page", outer, LUMO_RENDER_PAGE_DIALOG, LUMO_RENDER_PAGE_TITLE) {}

HRESULT CLumoRenderPage::OnConnect(IUnknown* pUnknown) {
  if (!pUnknown) return E_POINTER;
  ILumoRenderOptions* options = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_PPV_ARGS(&options))) || !options) return E_NOINTERFACE;
  void* objects[4] = {};
  // The index follows LumoRenderObject, 0 to 3. All four pointers are collected before a member is
  // set, so a failure releases the interface and leaves the members as they were.
  for (DWORD i = 0; i < 4; ++i) {
    if (FAILED(options->GetInternalObject(i, &objects[i])) || !objects[i]) {
      options->Release();
      return E_UNEXPECTED;
    }
  }
  m_options = options;
  // A cast from void* adjusts nothing, so the filter must hand out exactly these class pointers. A
  // pointer to one of their other base classes would be misread here.
  m_filter = static_cast<CLumoRenderFilter*>(objects[LumoRenderObject_Filter]);
  m_videoPin = static_cast<CLumoRenderInputPin*>(objects[LumoRenderObject_VideoInputPin]);
  m_audioPin = static_cast<CLumoRenderInputPin*>(objects[LumoRenderObject_AudioInputPin]);
  m_previewPin = static_cast<CLumoRenderPreviewPin*>(objects[LumoRenderObject_PreviewPin]);
  m_refreshing = FALSE;
  return S_OK;
}

HRESULT CLumoRenderPage::OnDisconnect() {
  if (!m_options) return E_UNEXPECTED;
  // This reference is the only one the page holds. The object pointers carry none of their own, so
  // they are cleared with it, and the null tests in Refresh and the handlers then stop further
  // use.
  m_options->Release();
  m_options = nullptr;
  m_filter = nullptr;
  m_videoPin = m_audioPin = nullptr;
  m_previewPin = nullptr;
  return S_OK;
}

INT_PTR CLumoRenderPage::OnReceiveMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_PAINT:
      return 0;  // the logo: nothing is drawn on this machine
    case WM_INITDIALOG:
      Refresh();
      return 1;
    case WM_COMMAND:
      if (LOWORD(wParam) == LUMO_RENDER_PAGE_OUTPUT) OnOutputChange();
      else if (LOWORD(wParam) == LUMO_RENDER_PAGE_STANDARD) OnStandardChange();
      return 1;
    case WM_DESTROY:
      return 1;
    default:
      return 0;
  }
}

void CLumoRenderPage::Refresh() {
  // A call that arrives while the lists are being filled returns at once, so a fill is not
  // restarted half-way. Before connection or without a dialog there is nothing to fill.
  if (m_refreshing || !m_filter || !m_Dlg) return;
  m_refreshing = TRUE;
  FillStandards(m_Dlg);
  FillOutputs(m_Dlg);
  m_refreshing = FALSE;
}

void CLumoRenderPage::FillStandards(HWND dialog) {
  Redraw(dialog, LUMO_RENDER_PAGE_STANDARD, FALSE);
  SendDlgItemMessageA(dialog, LUMO_RENDER_PAGE_STANDARD, CB_RESETCONTENT, 0, 0);
  LONG offered = 0;
  m_filter->get_AvailableTVFormats(&offered);
  int rows = 0;
  for (const StandardRow& row : kStandardRows) {
    if ((offered & row.offeredBits) == 0) continue;
    AddRow(dialog, LUMO_RENDER_PAGE_STANDARD, row.text);
    // Skipped rows leave no gap, so the index here equals the list row. With 0x11 offered, 0x3
    // matches NTSC and 0x1B0 matches PAL: row 0 holds AnalogVideo_NTSC_M and row 1
    // AnalogVideo_PAL_B. The table has as many rows as m_standards, so the index stays in range.
    m_standards[rows++] = row.format;
  }
  LONG current = 0;
  m_filter->get_TVFormat(&current);
  for (int i = 0; i < rows; ++i) {
    // The first row sharing a bit with the current standard is selected. A current value of 0
    // matches no row and leaves the list without a selection.
    if ((m_standards[i] & current) == 0) continue;
    SendDlgItemMessageA(dialog, LUMO_RENDER_PAGE_STANDARD, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    break;
  }
  Redraw(dialog, LUMO_RENDER_PAGE_STANDARD, TRUE);
}

// The video outputs of the crossbar, the audio line not among them.
void CLumoRenderPage::FillOutputs(HWND dialog) {
  Redraw(dialog, LUMO_RENDER_PAGE_OUTPUT, FALSE);
  SendDlgItemMessageA(dialog, LUMO_RENDER_PAGE_OUTPUT, CB_RESETCONTENT, 0, 0);
  LONG related = 0, type = 0;
  // Stops at the first output that is refused or is related to a pin other than 0. Each output
  // passed must add a row, since OnOutputChange uses the row number as the output number.
  for (LONG i = 0; m_videoPin->get_CrossbarPinInfo(FALSE, i, &related, &type) == S_OK && related == 0; ++i) {
    if (type == PhysConn_Video_Composite) AddRow(dialog, LUMO_RENDER_PAGE_OUTPUT, "Composite");
    else if (type == PhysConn_Video_SVideo) AddRow(dialog, LUMO_RENDER_PAGE_OUTPUT, "S-Video");
  }
  LONG routed = 0;
  while (routed < kOutputsLooked) {
    LONG input = 0;
    // The first output that reports a route is taken as the one in use.
    if (SUCCEEDED(m_videoPin->get_IsRoutedTo(routed, &input))) break;
    ++routed;
  }
  SendDlgItemMessageA(dialog, LUMO_RENDER_PAGE_OUTPUT, CB_SETCURSEL, static_cast<WPARAM>(routed), 0);
  Redraw(dialog, LUMO_RENDER_PAGE_OUTPUT, TRUE);
}

void CLumoRenderPage::OnOutputChange() {
  if (!m_videoPin || !m_Dlg) return;
  const LRESULT row = SendDlgItemMessageA(m_Dlg, LUMO_RENDER_PAGE_OUTPUT, CB_GETCURSEL, 0, 0);
  if (row == CB_ERR) return;
  // The row is the crossbar output itself: choosing S-Video in row 1 calls Route(1, 0).
  m_videoPin->Route(static_cast<LONG>(row), LUMO_CROSSBAR_VIDEO_IN);
}

// The filter takes a standard only while the graph is stopped; the refresh then shows the one
// still in force.
HRESULT CLumoRenderPage::OnStandardChange() {
  if (!m_filter || !m_Dlg) return S_OK;
  const LRESULT row = SendDlgItemMessageA(m_Dlg, LUMO_RENDER_PAGE_STANDARD, CB_GETCURSEL, 0, 0);
  if (row == CB_ERR || row < 0 || row >= LUMO_RENDER_PAGE_STANDARD_ROWS) return S_OK;
  // The row is translated through m_standards, not kStandardRows, because standards that are not
  // offered have no row. If only PAL is offered, row 0 means AnalogVideo_PAL_B.
  const HRESULT hr = m_filter->put_TVFormat(m_standards[row]);
  Refresh();
  return hr;
}
