// The system's AVI MCI driver of the emulated machine. It plays nothing: it records every
// message it is handed (MmDriverLog, as "mciavi32"), reports itself a digital-video device,
// accepts every command and tells the caller's window of each MCI_NOTIFY command's success.
#include "Mm/DriverLog.h"
#include "Mm/Mci.h"

namespace {

constexpr const char* kName = "mciavi32";

struct Instance {
  MCIDEVICEID deviceId;
};

LRESULT Open(LPARAM param2) {
  auto* open = reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(param2);
  auto* instance = new Instance{open ? open->wDeviceID : 0};
  if (open) {
    open->wType = MCI_DEVTYPE_DIGITAL_VIDEO;
    open->wCustomCommandTable = MCI_NO_COMMAND_TABLE;
  }
  return reinterpret_cast<LRESULT>(instance);
}

LRESULT Command(Instance* instance, LPARAM flags, LPARAM param) {
  if (flags & MCI_TEST) return 0;
  auto* block = reinterpret_cast<const MCI_GENERIC_PARMS*>(param);
  if ((flags & MCI_NOTIFY) && block && instance)
    mciDriverNotify(reinterpret_cast<HANDLE>(block->dwCallback), instance->deviceId, MCI_NOTIFY_SUCCESSFUL);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR hdrvr,
                                                                              UINT message, LPARAM param1,
                                                                              LPARAM param2) {
  MmDriverLog::Record(kName, driverId, message, param1, param2);
  auto* instance = reinterpret_cast<Instance*>(driverId);
  switch (message) {
    case DRV_OPEN: return Open(param2);
    case DRV_CLOSE: delete instance; return 1;
    case DRV_CONFIGURE:
    case DRV_QUERYCONFIGURE: return 0;
    default:
      if (message >= DRV_RESERVED && message < DRV_USER) return Command(instance, param1, param2);
      return DefDriverProc(driverId, hdrvr, message, param1, param2);
  }
}
