/*
 * Takes a snapshot of the device paths of one interface class and lets a caller walk it by index.
 * SetupDiGetClassDevsA allocates the set and returns its pointer as the handle,
 * SetupDiEnumDeviceInterfaces turns an index into a small record, and
 * SetupDiGetDeviceInterfaceDetailA turns that record into a path. The caller owns the set until
 * SetupDiDestroyDeviceInfoList frees it. No lock guards a set.
 */
#include "User/SetupApi.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Kernel/IoNamespace.h"
#include "User/WinBase.h"

// Internal linkage throughout: this source is also built into the SETUPAPI module, whose
// private helpers must not bind to the host program's copies.
namespace {

constexpr DWORD kSetMagic = 0x53444946;  // "FIDS"

struct DeviceInfoSet {
  DWORD magic = kSetMagic;
  GUID interfaceClass;
  std::vector<std::string> paths;
};

// INVALID_HANDLE_VALUE is not null, so it must be ruled out before the magic is read through the
// pointer.
DeviceInfoSet* SetFrom(HDEVINFO h) {
  auto* set = static_cast<DeviceInfoSet*>(h);
  if (!set || h == INVALID_HANDLE_VALUE || set->magic != kSetMagic) return nullptr;
  return set;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
  if (!(flags & DIGCF_DEVICEINTERFACE) || !classGuid || (flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* set = new DeviceInfoSet;
  set->interfaceClass = *classGuid;
  // An empty list still gives a valid handle; the first enumeration call then reports the end.
  set->paths = Machine::Io::DeviceInterfacePaths(*classGuid, (flags & DIGCF_PRESENT) != 0);
  SetLastError(ERROR_SUCCESS);
  return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA, const GUID* interfaceClassGuid,
                                        DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData) {
  DeviceInfoSet* set = SetFrom(deviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!deviceInterfaceData || deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // A null class, or one other than the snapshot's, ends the enumeration just as an index past the
  // end does.
  if (!interfaceClassGuid || *interfaceClassGuid != set->interfaceClass || memberIndex >= set->paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  deviceInterfaceData->InterfaceClassGuid = set->interfaceClass;
  deviceInterfaceData->Flags = SPINT_ACTIVE;
  // Holds the index plus one, so zero can mean a record that was never filled: member 0 is stored
  // as 1.
  deviceInterfaceData->Reserved = memberIndex + 1;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA) {
  DeviceInfoSet* set = SetFrom(deviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!deviceInterfaceData || deviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      deviceInterfaceData->Reserved == 0 || deviceInterfaceData->Reserved > set->paths.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string& path = set->paths[deviceInterfaceData->Reserved - 1];
  // DevicePath starts at offset 4, so a path of 20 characters needs 4 + 20 + 1 = 25 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // Written before the buffer checks, so a first call without a buffer learns the size for the
  // second.
  if (requiredSize) *requiredSize = needed;
  if (!detail) {
    SetLastError(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the size of the fixed structure, 5, and not that of the whole buffer.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
  DeviceInfoSet* set = SetFrom(deviceInfoSet);
  if (!set) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  set->magic = 0;
  delete set;
  return TRUE;
}

}  // extern "C"
