// The capture property page's refresh: every control shows the filter's and the capture pin's
// state again, whatever the change before it did or failed to do.
#include <cmath>
#include <cstdio>

#include "CapturePageTables.h"
#include "DirectShow/BaseClasses/MType.h"
#include "LumoCapturePage.h"
#include "LumoCapturePin.h"

namespace {

UINT CheckOf(bool checked) { return checked ? BST_CHECKED : BST_UNCHECKED; }

void Enable(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

// Quality 0 to 1 as a trackbar position 0 to 100, rounding the third decimal half up.
LONG QualityPosition(double quality) {
  // The cast cuts off the decimals, so the next line looks at the third one: 0.756 gives 75, then
  // 756 leaves 6 and the position becomes 76, while 0.752 stays at 75.
  LONG position = static_cast<LONG>(quality * 100);
  if (std::fmod(quality * 1000, 10) > 5) ++position;
  return position;
}

}  // namespace

void CLumoCapturePage::Refresh() {
  // The changes a refresh makes notify the page too; they must not refresh again.
  if (m_refreshing) return;
  // Stays set until the last line, so an early return added in between would block every later
  // refresh.
  m_refreshing = TRUE;
  LONG standard = 0;
  m_filter->get_TVFormat(&standard);
  RefreshStandards();
  RefreshSources();
  RefreshFrameSettings(standard);
  RefreshPictureControls();
  RefreshQuality();
  // When the order is neither of these two values, both boxes end up unchecked.
  const LONG order = m_filter->m_fieldOrder;
  CheckDlgButton(m_Dlg, IDC_UPPER_FIELD_FIRST, CheckOf(order == LUMO_FIELD_ORDER_ID1_FIRST));
  CheckDlgButton(m_Dlg, IDC_LOWER_FIELD_FIRST, CheckOf(order == LUMO_FIELD_ORDER_ID2_FIRST));
  RefreshOptions();
  m_refreshing = FALSE;
}

void CLumoCapturePage::RefreshStandards() {
  LONG standard = 0, available = 0;
  m_filter->get_TVFormat(&standard);
  m_filter->get_AvailableTVFormats(&available);
  HWND combo = GetDlgItem(m_Dlg, IDC_STANDARD);
  // Drawing is off while the list is emptied and refilled, which avoids flicker; it must be
  // switched on again on every way out.
  SendMessageA(combo, WM_SETREDRAW, FALSE, 0);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  int count = 0;
  // m_standards runs parallel to the list. If the second entry is not offered, the third takes
  // index 1 in both, so a list position can be turned back into a standard. This relies on the
  // combo box keeping the order of insertion.
  for (const StandardEntry& entry : kStandardEntries) {
    if (!(available & entry.offered)) continue;
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.name));
    m_standards[count++] = entry.value;
  }
  // Tested with "&", so one entry may cover several formats; the first that matches is selected.
  for (int i = 0; i < count; ++i)
    if (m_standards[i] & standard) {
      SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      break;
    }
  SendMessageA(combo, WM_SETREDRAW, TRUE, 0);
}

void CLumoCapturePage::RefreshSources() {
  HWND combo = GetDlgItem(m_Dlg, IDC_SOURCE);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  // The video inputs come first and relate to the video output; a name the page does not know
  // would put the entries out of step with the inputs.
  for (LONG input = 0;; ++input) {
    LONG related = -1, type = 0;
    // There is no count to go by: the loop ends at the first index the pin refuses or the first
    // input not related to output 0.
    if (FAILED(m_capturePin->get_CrossbarPinInfo(TRUE, input, &related, &type)) || related != 0) break;
    const char* name = nullptr;
    for (const SourceName& source : kSourceNames)
      if (source.type == type) name = source.name;
    if (!name) break;
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  // The routed input's number is used directly as a list position, which holds because the list
  // has one entry per input, in input order.
  LONG routed = 0;
  if (SUCCEEDED(m_capturePin->get_IsRoutedTo(0, &routed)))
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(routed), 0);
}

void CLumoCapturePage::RefreshFrameSettings(LONG standard) {
  // Handled before the format is read, so these controls are right even when there is no current
  // format. RefreshOptions runs later and may still disable the VTX loop box.
  const bool hue = (standard & kStandardsWithHue) != 0;
  for (int id : {IDC_HUE, IDC_HUE_EDIT, IDC_NTSC_GROUP, IDC_HUE_LABEL}) Enable(m_Dlg, id, hue);
  // Settings locked when the page opened stay locked.
  Enable(m_Dlg, IDC_VTX_LOOP, !hue && !m_settingsLocked);

  CMediaType format;
  const StandardSizes* current = nullptr;
  // Without a format the size buttons and the size text keep what they showed before.
  if (FAILED(CurrentFormat(&format, &current))) return;
  const BITMAPINFOHEADER& bitmap = BitmapOf(format);
  const StandardSizes& sizes = *current;
  const LONG width = bitmap.biWidth, height = bitmap.biHeight;
  // Anything above half size counts as full, so cropped pictures land on the right side: with a
  // half height of 288, 540 is tall and 270 is not.
  const bool tall = height > static_cast<LONG>(sizes.halfHeight);
  const bool wide = width > static_cast<LONG>(sizes.halfWidth);
  // Cropping is inferred from the size alone: a width or height that is neither the full nor the
  // half value selects the TV crop button.
  const bool plainWidth = width == static_cast<LONG>(sizes.fullWidth) || width == static_cast<LONG>(sizes.halfWidth);
  const bool plainHeight =
      height == static_cast<LONG>(sizes.fullHeight) || height == static_cast<LONG>(sizes.halfHeight);
  CheckRadioButton(m_Dlg, IDC_BOTH_FIELDS, IDC_ONE_FIELD, tall ? IDC_BOTH_FIELDS : IDC_ONE_FIELD);
  CheckRadioButton(m_Dlg, IDC_FULL_SIZE, IDC_HALF_SIZE, wide ? IDC_FULL_SIZE : IDC_HALF_SIZE);
  CheckRadioButton(m_Dlg, IDC_CROP_NONE, IDC_CROP_TV, plainWidth && plainHeight ? IDC_CROP_NONE : IDC_CROP_TV);

  // Two int values take at most 11 characters each; with the "x" and the terminator that makes 24.
  char size[32];
  std::snprintf(size, sizeof(size), "%dx%d", static_cast<int>(width), static_cast<int>(height));
  SetDlgItemTextA(m_Dlg, IDC_FRAME_SIZE, size);
}

void CLumoCapturePage::RefreshPictureControls() {
  for (const PictureControl& control : kPictureControls) {
    LONG value = 0, flags = 0;
    // A control that cannot be read keeps its old display, and the remaining ones are still
    // refreshed.
    if (FAILED(static_cast<IAMVideoProcAmp*>(m_filter)->Get(control.property, &value, &flags))) continue;
    SendDlgItemMessageA(m_Dlg, control.trackbar, TBM_SETPOS, TRUE, value);
    char text[16];
    // The trackbar holds the raw value while the edit field shows it less the bias: with a bias of
    // 100, 130 would read as 30.
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value - LUMO_PAGE_EDIT_BIAS));
    SetDlgItemTextA(m_Dlg, control.edit, text);
  }
}

void CLumoCapturePage::RefreshQuality() {
  double quality = 0;
  if (FAILED(m_capturePin->get_Quality(&quality))) return;
  const LONG position = QualityPosition(quality);
  // The trackbar is moved only when its position differs, so an unchanged quality causes no
  // message to set it.
  if (position != SendDlgItemMessageA(m_Dlg, IDC_QUALITY, TBM_GETPOS, 0, 0))
    SendDlgItemMessageA(m_Dlg, IDC_QUALITY, TBM_SETPOS, TRUE, position);
}

void CLumoCapturePage::RefreshOptions() {
  // The boxes show the filter's mirror of the options, so this method does not call GetOption.
  const LONG* mirror = m_filter->m_optionMirror;
  if (m_filter->m_driverInfo.Version == 0) {
    // A driver that reports no version offers no choice of field order.
    Enable(m_Dlg, IDC_UPPER_FIELD_FIRST, false);
    Enable(m_Dlg, IDC_LOWER_FIELD_FIRST, false);
    return;
  }
  CheckDlgButton(m_Dlg, IDC_AGC, CheckOf(mirror[LumoMirror_AutomaticGainControl] != 0));
  CheckDlgButton(m_Dlg, IDC_VIDEO_LOOP, CheckOf(mirror[LumoMirror_VideoLoop] != 0));
  // Compares the masked bits with one exact value, so a board with other bits set under the mask
  // has the audio loop box disabled.
  if ((m_filter->m_boardFlags & LUMO_BOARD_AUDIO_TEST_MASK) == LUMO_BOARD_AUDIO)
    CheckDlgButton(m_Dlg, IDC_AUDIO_LOOP, CheckOf(mirror[LumoMirror_AudioLoop] != 0));
  else
    Enable(m_Dlg, IDC_AUDIO_LOOP, false);
  if (m_filter->HasVpxDecoder())
    Enable(m_Dlg, IDC_VTX_LOOP, false);
  else
    CheckDlgButton(m_Dlg, IDC_VTX_LOOP, CheckOf(mirror[LumoMirror_VtxLoop] != 0));
}
