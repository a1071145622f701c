/*
 * Builds the parameter block the playback filter starts with and queries the driver information it
 * depends on. GetDriverInfoNoCheck should run first, because DefaultPlayModeParams reads the
 * version from its result. Version 0 selects whole frames, and other versions take the stored
 * field order.
 */
#include "RenderDefaults.h"

#include <cstring>

#include "User/DeviceIo.h"

namespace {

// The field order the capture filter keeps under the main key, when it is a REG_DWORD.
LONG StoredFieldOrder(LONG fallback) {
  // A missing key, a missing value or a value of another type all lead to the fallback.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, LUMO_MAIN_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, value = 0, size = sizeof(value);
  const LSTATUS status =
      RegQueryValueExA(key, LUMO_VALUE_FIELD_ORDER, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD ? static_cast<LONG>(value) : fallback;
}

}  // namespace

void DefaultPlayModeParams(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                           DWORD* usPerFrame, DWORD) {
  *fieldOrder = info->Version == 0 ? LUMO_FIELD_ORDER_FRAMES : StoredFieldOrder(LUMO_FIELD_ORDER_ID1_FIRST);
  *fieldMode = *fieldOrder == LUMO_FIELD_ORDER_FRAMES ? LUMO_FIELD_MODE_FRAME : LUMO_FIELD_MODE_TWO_FIELDS;
  *usPerFrame = LUMO_US_PER_FRAME_625;

  std::memset(params, 0, sizeof(*params));
  LumoModeParams& p = params->Params;
  FillFixedModeDefaults(&p);
  p.VideoInStandard = p.VideoOutStandard = LUMO_STD_PAL;
  p.Width = LumoFullWidth(LUMO_STD_PAL);
  p.Height = LumoFullHeight(LUMO_STD_PAL);
  // Computed from the full height, before it is halved below: 2 * 768 * 576 / 9 is 98304 bytes, or
  // 49152 when a frame is sent as two fields.
  p.MaxFrameBytes = 2 * p.Width * p.Height / 9;
  if (*fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) p.MaxFrameBytes /= 2;
  p.Fields = FieldsWordFor(*fieldOrder);
  // The two field orders work on a field's height, 288 lines instead of 576.
  if (*fieldOrder == LUMO_FIELD_ORDER_ID1_FIRST || *fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST) p.Height /= 2;
  p.XSize = p.WindowWidth = p.Width;
  p.WindowHeight = p.Height;
  ComputePreviewWindow(params, 1, LUMO_STD_PAL);
}

HRESULT GetDriverInfoNoCheck(HANDLE device, LumoDriverInfo* info) {
  if (!info) return E_POINTER;
  if (device == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
  std::memset(info, 0, sizeof(*info));
  // Set after the memset, which would otherwise wipe it.
  info->Size = LUMO_DRIVER_INFO_SIZE;
  DWORD returned = 0;
  DeviceIoControl(device, IOCTL_LUMO_GET_DRIVER_INFO, info, LUMO_DRIVER_INFO_SIZE, info, LUMO_DRIVER_INFO_SIZE,
                  &returned, nullptr);
  return S_OK;
}
