// RavoAx: the installable MCI driver's one export. Each driver open makes an instance; what an
// instance cannot play itself goes to its own open of the system's AVI driver, so one
// instance's forwarding never changes where another's commands go.
#include "InstanceList.h"
#include "Mfc/AfxDisp.h"
#include "Mm/InstallableDriver.h"

namespace {

constexpr const char16_t* kSystemDriver = u"mciavi32.dll";
constexpr const char16_t* kSystemSection = u"mci32";
constexpr UINT kOwnCommandTable = 1;

LRESULT PassOn(CMciAviInstance* instance, UINT message, LPARAM param1, LPARAM param2) {
  if (!instance->SystemDriver()) return MCIERR_UNSUPPORTED_FUNCTION;
  return SendDriverMessage(instance->SystemDriver(), message, param1, param2);
}

LRESULT OnDriverOpen(LPARAM param1, LPARAM param2) {
  // Opened before our own fields are written, so that ours are the values left in the block. A
  // null result is kept: the instance then plays only what it can itself.
  HDRVR system = OpenDriver(kSystemDriver, kSystemSection, param2);
  // The system driver answers the block too; the device is ours.
  if (auto* open = reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(param2)) {
    open->wCustomCommandTable = kOwnCommandTable;
    open->wType = MCI_DEVTYPE_DIGITAL_VIDEO;
  }
  CMciAviInstance* instance = InstanceList::Create(param1, param2);
  if (!instance) {
    // Without an instance nobody else would close this open of the system driver.
    if (system) CloseDriver(system, param1, param2);
    return 0;
  }
  instance->SetSystemDriver(system);
  // The pointer becomes the driver id that later messages carry and Find looks up.
  return reinterpret_cast<LRESULT>(instance);
}

LRESULT OnDriverClose(CMciAviInstance* instance, LPARAM param1, LPARAM param2) {
  if (HDRVR system = instance->SystemDriver()) {
    // Cleared before the close, so that PassOn finds no driver once closing has begun.
    instance->SetSystemDriver(nullptr);
    CloseDriver(system, param1, param2);
  }
  InstanceList::Free(instance);
  return 1;
}

LRESULT OnMciOpen(CMciAviInstance* instance, UINT message, LPARAM param1, LPARAM param2) {
  const DWORD error = instance->Dispatch(message, static_cast<DWORD>(param1), static_cast<DWORD_PTR>(param2));
  // Every MCI open decides anew: an error sends this open and the later commands to the system
  // driver, a success brings them back to Dispatch.
  instance->SetForwardToSystem(error != 0);
  return error ? PassOn(instance, message, param1, param2) : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR, UINT message,
                                                                              LPARAM param1, LPARAM param2) {
  // An exported entry must switch MFC to this module's state; it is restored on return.
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  // Only the low word selects the message: 0x10804 is handled as 0x0804.
  message &= 0xFFFF;
  switch (message) {
    // Answered before the lookup, since these messages belong to no instance.
    case DRV_LOAD: case DRV_ENABLE: case DRV_DISABLE: case DRV_REMOVE: case DRV_INSTALL: return 1;
    case DRV_OPEN: return OnDriverOpen(param1, param2);
    case DRV_FREE: InstanceList::FreeAll(); return 1;
    default: break;
  }
  CMciAviInstance* instance = InstanceList::Find(driverId);
  // An id that is not in the list is answered with 0 and never used as a pointer.
  if (!instance) return 0;
  switch (message) {
    case DRV_CLOSE: return OnDriverClose(instance, param1, param2);
    case DRV_CONFIGURE: case DRV_QUERYCONFIGURE: return 0;
    case MCI_OPEN_DRIVER: case MCI_OPEN: return OnMciOpen(instance, message, param1, param2);
    default:
      if (instance->ForwardToSystem()) return PassOn(instance, message, param1, param2);
      return instance->Dispatch(message, static_cast<DWORD>(param1), static_cast<DWORD_PTR>(param2));
  }
}
