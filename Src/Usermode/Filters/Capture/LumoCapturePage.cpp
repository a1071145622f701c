/*
 * Connects the controls of a dialog to a capture filter in the same process. OnConnect fetches the
 * options interface and plain pointers to the filter and its capture pin, and the message handler
 * ignores control messages until these exist. Size and standard changes take the pin's current
 * format, work out whether it is full or half size and cropped, and pass a resized format back to
 * the pin. Picture controls and options go to the filter directly, with the options copied into
 * its mirror. Handlers finish with Refresh where the controls must show what is really in force.
 */
#include "LumoCapturePage.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "CapturePageTables.h"
#include "CaptureResources.h"
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/BaseClasses/MType.h"
#include "LumoCaptureFilter.h"
#include "LumoCapturePin.h"
#include "PaintLogo.h"
#include "StandardSizes.h"

namespace {

// What stays disabled while another client streams on the board.
constexpr int kLockedControls[] = {
    IDC_FULL_SIZE,         IDC_HALF_SIZE,  IDC_BOTH_FIELDS, IDC_ONE_FIELD, IDC_CROP_NONE,
    IDC_CROP_TV,           IDC_QUALITY,    IDC_SOURCE,      IDC_STANDARD,  IDC_UPPER_FIELD_FIRST,
    IDC_LOWER_FIELD_FIRST, IDC_VIDEO_LOOP, IDC_AUDIO_LOOP,  IDC_VTX_LOOP,  IDC_AGC};
// The field order is not listed because the mirror has no slot for it.
constexpr DWORD kPageOptions[] = {LumoOption_AutomaticGainControl, LumoOption_VideoLoop, LumoOption_AudioLoop,
                                  LumoOption_VtxLoop};

}  // namespace

CUnknown* WINAPI CLumoCapturePage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* page = new (std::nothrow) CLumoCapturePage(outer);
  if (!page) *phr = E_OUTOFMEMORY;
  return page;
}

CLumoCapturePage::CLumoCapturePage(LPUNKNOWN outer)
    : CBasePropertyPage("Lumo capture page", outer, IDD_CAPTURE_PAGE, IDS_CAPTURE_PAGE_TITLE) {}

// The two object pointers carry no reference of their own. The options interface held in m_options
// is what keeps the filter, and with it the pin, alive until OnDisconnect.
HRESULT CLumoCapturePage::OnConnect(IUnknown* pUnknown) {
  if (!pUnknown) return E_POINTER;
  ILumoCaptureOptions* options = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_ILumoCaptureOptions, reinterpret_cast<void**>(&options))) || !options)
    return E_NOINTERFACE;
  void* filter = nullptr;
  void* pin = nullptr;
  options->GetInternalObject(0, &filter);
  options->GetInternalObject(1, &pin);
  // The results of the two calls are not looked at; the pointers start as null, and that is what
  // shows a failure. The new interface is then released and an earlier connection stays untouched.
  if (!filter || !pin) {
    options->Release();
    return E_UNEXPECTED;
  }
  // The old reference goes only after the new one is held, so connecting again to the same filter
  // cannot destroy it in between.
  if (m_options) m_options->Release();
  m_options = options;
  m_filter = static_cast<CLumoCaptureFilter*>(filter);
  m_capturePin = static_cast<CLumoCapturePin*>(pin);
  m_refreshing = FALSE;
  return S_OK;
}

HRESULT CLumoCapturePage::OnDisconnect() {
  if (!m_options) return E_UNEXPECTED;
  m_options->Release();
  m_options = nullptr;
  // A null m_filter also makes OnReceiveMessage ignore the controls of a dialog that is still
  // open.
  m_filter = nullptr;
  m_capturePin = nullptr;
  return S_OK;
}

INT_PTR CLumoCapturePage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // A dialog made before the page was connected shows nothing of a filter.
  const bool connected = m_filter != nullptr;
  switch (uMsg) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the window as painted; without it Windows would keep sending WM_PAINT.
      // The logo needs no filter, so it is drawn without a connection too.
      BeginPaint(hwnd, &paint);
      PaintLogo(hwnd, AmModuleHandle(), IDC_LOGO);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_INITDIALOG:
      if (connected) OnInitDialog();
      return TRUE;
    case WM_NOTIFY:
      if (connected) OnTrackbar(reinterpret_cast<const NMHDR*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (connected) OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DESTROY:
      return TRUE;
    default:
      // FALSE leaves the message to the default handling of the dialog.
      return FALSE;
  }
}

void CLumoCapturePage::OnInitDialog() {
  for (DWORD option : kPageOptions) {
    LONG value = 0;
    // An option that cannot be read keeps the value its mirror slot had before.
    if (SUCCEEDED(m_options->GetOption(option, &value))) m_filter->m_optionMirror[MirrorSlotOf(option)] = value;
  }
  // Asked once to set up the controls. OnFrameSettings and OnStandardChange ask again, because
  // another client can start streaming while the dialog is open.
  m_settingsLocked = !m_filter->BoardModeAllowsSettings();
  if (m_settingsLocked) {
    // The picture control edit boxes are not in the list, so they stay usable while the other
    // settings are locked.
    for (int id : kLockedControls) EnableWindow(GetDlgItem(m_Dlg, id), FALSE);
    ShowWindow(GetDlgItem(m_Dlg, IDC_SETTINGS_LOCKED), SW_SHOW);
  }
  // The ranges come before Refresh, since a trackbar holds a position to the range it has at that
  // moment.
  InitSliders();
  Refresh();
}

// Any notification of a trackbar carries its position.
void CLumoCapturePage::OnTrackbar(const NMHDR* header) {
  if (!header) return;
  const int id = static_cast<int>(header->idFrom);
  const LONG position = static_cast<LONG>(SendDlgItemMessageA(m_Dlg, id, TBM_GETPOS, 0, 0));
  if (id == IDC_QUALITY) {
    // The trackbar runs from 0 to 100 and the pin takes a fraction, so 75 becomes 0.75.
    m_capturePin->put_Quality(position / 100.0);
    Refresh();
    return;
  }
  const PictureControl* control = PictureControlOf(id, &PictureControl::trackbar);
  // Notifications from controls that are no picture trackbar end here.
  if (!control) return;
  static_cast<IAMVideoProcAmp*>(m_filter)->Set(control->property, position, 0);
  Refresh();
}

void CLumoCapturePage::OnCommand(WORD id, WORD code) {
  switch (id) {
    case IDC_FULL_SIZE:
    case IDC_HALF_SIZE:
    case IDC_BOTH_FIELDS:
    case IDC_ONE_FIELD:
    case IDC_CROP_NONE:
    case IDC_CROP_TV:
      OnFrameSettings(id);
      break;
    case IDC_SOURCE:
      OnSourceChange();
      break;
    case IDC_BRIGHTNESS_EDIT:
    case IDC_CONTRAST_EDIT:
    case IDC_SATURATION_EDIT:
    case IDC_SHARPNESS_EDIT:
    case IDC_HUE_EDIT:
      OnProcAmpEdit(id, code);
      break;
    case IDC_STANDARD:
      OnStandardChange(SendDlgItemMessageA(m_Dlg, IDC_STANDARD, CB_GETCURSEL, 0, 0));
      Refresh();
      break;
    case IDC_UPPER_FIELD_FIRST:
    case IDC_LOWER_FIELD_FIRST: {
      // The capture format follows the field order: re-apply the standard's.
      const LONG order = id == IDC_UPPER_FIELD_FIRST ? LUMO_FIELD_ORDER_ID1_FIRST : LUMO_FIELD_ORDER_ID2_FIRST;
      m_options->SetOption(LumoOption_FieldOrder, &order);
      OnStandardChange(SendDlgItemMessageA(m_Dlg, IDC_STANDARD, CB_GETCURSEL, 0, 0));
      Refresh();
      break;
    }
    case IDC_VIDEO_LOOP:
    case IDC_AUDIO_LOOP:
    case IDC_VTX_LOOP:
    case IDC_AGC:
      OnOptionClick(id);
      Refresh();
      break;
    default:
      break;
  }
}

void CLumoCapturePage::OnProcAmpEdit(int control, WORD code) {
  // Acting only when the box loses the focus lets the user finish typing; reacting to each key
  // would apply half a number and refresh the text under the cursor.
  if (code != EN_KILLFOCUS) return;
  const PictureControl* picture = PictureControlOf(control, &PictureControl::edit);
  if (!picture) return;
  char text[LUMO_PAGE_EDIT_CHARS + 1] = {};
  GetDlgItemTextA(m_Dlg, control, text, sizeof(text));
  char* end = nullptr;
  const long typed = std::strtol(text, &end, 10);
  // Text that is no number changes nothing; the refresh shows the value again. A number out of
  // range saturates, and so is held to the control's range like any other.
  if (end != text) {
    // Added in 64 bits because strtol saturates at 2147483647, where adding a bias in a 32-bit
    // long could overflow before the clamp.
    const long long value =
        std::clamp(static_cast<long long>(typed) + LUMO_PAGE_EDIT_BIAS, static_cast<long long>(LUMO_PROCAMP_MIN),
                   static_cast<long long>(LUMO_PROCAMP_MAX));
    static_cast<IAMVideoProcAmp*>(m_filter)->Set(picture->property, static_cast<LONG>(value), 0);
  }
  Refresh();
}

void CLumoCapturePage::OnSourceChange() {
  const LRESULT selection = SendDlgItemMessageA(m_Dlg, IDC_SOURCE, CB_GETCURSEL, 0, 0);
  if (selection == CB_ERR) return;
  // The position in the list is itself the input given to Route, so the list has to keep the order
  // of the pin's inputs.
  m_capturePin->Route(0, static_cast<LONG>(selection));
}

void CLumoCapturePage::OnOptionClick(int control) {
  const OptionBox* box = OptionBoxOf(control);
  if (!box) return;
  const LONG value = IsDlgButtonChecked(m_Dlg, control) == BST_CHECKED ? 1 : 0;
  // The mirror follows only a change the filter accepted; after a refused click it still holds the
  // old value for the Refresh that OnCommand makes.
  if (SUCCEEDED(m_options->SetOption(box->option, &value))) m_filter->m_optionMirror[box->slot] = value;
}

HRESULT CLumoCapturePage::OnFrameSettings(int control) {
  if (!m_filter->BoardModeAllowsSettings()) return E_FAIL;
  CMediaType format;
  const StandardSizes* current = nullptr;
  HRESULT hr = CurrentFormat(&format, &current);
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER& bitmap = BitmapOf(format);
  const StandardSizes& sizes = *current;
  // These three describe the current picture before anything changes. The size buttons replace one
  // dimension and keep the other; the crop buttons replace both but keep full or half size. With a
  // halfWidth of 384, a width of 720 counts as wide and stays full size when cropping is switched.
  const bool cropped = IsCroppedWidth(sizes, bitmap.biWidth);
  const bool wide = bitmap.biWidth > static_cast<LONG>(sizes.halfWidth);
  const bool tall = bitmap.biHeight > static_cast<LONG>(sizes.halfHeight);
  LONG width = bitmap.biWidth, height = bitmap.biHeight;
  switch (control) {
    case IDC_FULL_SIZE: width = FrameWidth(sizes, true, cropped); break;
    case IDC_HALF_SIZE: width = FrameWidth(sizes, false, cropped); break;
    case IDC_BOTH_FIELDS: height = FrameHeight(sizes, true, cropped); break;
    case IDC_ONE_FIELD: height = FrameHeight(sizes, false, cropped); break;
    case IDC_CROP_NONE:
      width = FrameWidth(sizes, wide, false);
      height = FrameHeight(sizes, tall, false);
      break;
    default:  // IDC_CROP_TV
      width = FrameWidth(sizes, wide, true);
      height = FrameHeight(sizes, tall, true);
      break;
  }
  hr = ApplyFrameSize(&format, width, height);
  // Runs after a failure as well, so the buttons go back to the format that is still in use.
  Refresh();
  return hr;
}

HRESULT CLumoCapturePage::OnStandardChange(LRESULT index) {
  if (!m_filter->BoardModeAllowsSettings()) return E_FAIL;
  // No selection, or one the table does not hold, names no standard.
  const LRESULT entries = SendDlgItemMessageA(m_Dlg, IDC_STANDARD, CB_GETCOUNT, 0, 0);
  // CB_ERR is -1 and fails the first test. The other two keep the index inside both the filled
  // list and the m_standards array.
  if (index < 0 || index >= entries || index >= LUMO_PAGE_STANDARDS) return E_INVALIDARG;
  CMediaType format;
  const StandardSizes* current = nullptr;
  HRESULT hr = CurrentFormat(&format, &current);
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER& bitmap = BitmapOf(format);
  // Has to be worked out before put_TVFormat, against the sizes of the old standard: a width is
  // full or half only in relation to its own standard. The new size then keeps the same kind, so a
  // full uncropped picture stays full and uncropped at the new standard's dimensions.
  const bool narrow = bitmap.biWidth <= static_cast<LONG>(current->halfWidth);
  const bool shortPicture = bitmap.biHeight <= static_cast<LONG>(current->halfHeight);
  const bool cropped = IsCroppedWidth(*current, bitmap.biWidth);
  const LONG next = m_standards[index];
  hr = static_cast<IAMAnalogVideoDecoder*>(m_filter)->put_TVFormat(next);
  // A refused standard leaves the pin's format as it was.
  if (FAILED(hr)) return hr;
  const StandardSizes& sizes = SizesOfStandard(next);
  return ApplyFrameSize(&format, FrameWidth(sizes, !narrow, cropped), FrameHeight(sizes, !shortPicture, cropped));
}

// Sizes and format are fetched together because the handlers judge the one by the other. The sizes
// pointer is set even when GetMediaType fails, so callers check the result before using the
// format.
HRESULT CLumoCapturePage::CurrentFormat(CMediaType* format, const StandardSizes** sizes) {
  LONG standard = 0;
  m_filter->get_TVFormat(&standard);
  *sizes = &SizesOfStandard(standard);
  return m_capturePin->GetMediaType(0, format);
}

// Expects a format block that begins with a VIDEOINFOHEADER, as the callers get it from the
// capture pin. It is changed in place, so references into it, such as the bitmap header of the
// callers, show the new size afterwards.
HRESULT CLumoCapturePage::ApplyFrameSize(AM_MEDIA_TYPE* format, LONG width, LONG height) {
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat);
  vih->rcSource = {0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  // Three bytes for each pixel, so 768 by 576 gives 1327104.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 3);
  vih->dwBitRate = static_cast<DWORD>(width * height * 24);
  return m_capturePin->SetFormat(format);
}

void CLumoCapturePage::InitSliders() {
  // The upper end of 100 belongs with the division by 100.0 in OnTrackbar; changing one means
  // changing the other.
  SendDlgItemMessageA(m_Dlg, IDC_QUALITY, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  for (const PictureControl& control : kPictureControls) {
    LONG minimum = 0, maximum = 0, step = 0, byDefault = 0, caps = 0;
    if (FAILED(m_filter->GetRange(control.property, &minimum, &maximum, &step, &byDefault, &caps))) continue;
    // MAKELONG packs both ends into 16 bits each, which the 0 to 255 of the picture controls fits.
    // A control whose range cannot be read is skipped and keeps the range it had.
    SendDlgItemMessageA(m_Dlg, control.trackbar, TBM_SETRANGE, TRUE, MAKELONG(minimum, maximum));
  }
}
