// mcitest.dll: an MCI driver for the layer's tests. It records every call (MmDriverLog, as
// "mcitest") and answers a small command set. Its entry's parameters steer it: "refuse" refuses
// DRV_OPEN, "other" reports MCI_DEVTYPE_OTHER instead of digital video. An element named
// "missing" fails the open with MCIERR_FILE_NOT_FOUND.
#include <string>

#include "Mm/DriverLog.h"
#include "Mm/Mci.h"
#include "User/WinUser.h"
#include "Win/Strings.h"

namespace {

constexpr const char* kName = "mcitest";
constexpr const char16_t* kProduct = u"Lumo test driver";

// One per successful DRV_OPEN. Its address is returned as the driver id and comes back with each
// later message; DRV_CLOSE deletes it. The system handle is owned and stays null unless the entry
// says "forward".
struct Instance {
  MCIDEVICEID deviceId;
  HDRVR system;
};

std::string Narrow(LPCWSTR text) { return text ? WinStrings::Narrow(text, WinStrings::WideLength(text)) : ""; }

// param1 is the entry's parameter text and param2 the open block, which is null when the driver is
// opened outside MCI. A result of 0 refuses the open.
LRESULT Open(LPARAM param1, LPARAM param2) {
  const std::string args = Narrow(reinterpret_cast<LPCWSTR>(param1));
  if (args == "refuse") return 0;
  auto* open = reinterpret_cast<MCI_OPEN_DRIVER_PARMS*>(param2);
  HDRVR system = args == "forward" ? OpenDriver(u"mciavi32.dll", u"mci32", param2) : nullptr;
  if (args == "forward" && !system) return 0;
  // Set after the nested open, so this driver's type replaces whatever the system driver wrote
  // into the same block.
  if (open) open->wType = args == "other" ? MCI_DEVTYPE_OTHER : MCI_DEVTYPE_DIGITAL_VIDEO;
  return reinterpret_cast<LRESULT>(new Instance{open ? open->wDeviceID : 0, system});
}

// As the system's drivers do: when MCI cannot tell the window, post to it directly.
void Notify(const Instance& instance, LPARAM flags, LPARAM param, UINT code) {
  if (!(flags & MCI_NOTIFY) || !param) return;
  auto window = reinterpret_cast<HWND>(reinterpret_cast<const MCI_GENERIC_PARMS*>(param)->dwCallback);
  if (!mciDriverNotify(window, instance.deviceId, code))
    PostMessageA(window, MM_MCINOTIFY, code, static_cast<LPARAM>(instance.deviceId));
}

MCIERROR OpenElement(Instance& instance, LPARAM flags, LPARAM param) {
  auto* open = reinterpret_cast<MCI_OPEN_PARMSW*>(param);
  if ((flags & MCI_OPEN_ELEMENT) && Narrow(open->lpstrElementName) == "missing") return MCIERR_FILE_NOT_FOUND;
  // Reached only when the element is accepted. The stored pointer equals the driverId, which is
  // what the tests compare it with.
  mciSetDriverData(instance.deviceId, reinterpret_cast<DWORD_PTR>(&instance));
  return 0;
}

MCIERROR Status(LPARAM flags, LPARAM param) {
  auto* status = reinterpret_cast<MCI_STATUS_PARMS*>(param);
  if (!(flags & MCI_STATUS_ITEM)) return 0;
  switch (status->dwItem) {
    case MCI_STATUS_MODE: status->dwReturn = MCI_MODE_STOP; return 0;
    case MCI_STATUS_LENGTH: status->dwReturn = 1234; return 0;
    case MCI_DGV_STATUS_WINDOW_VISIBLE: status->dwReturn = TRUE; return 0;
    default: return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

MCIERROR Info(LPARAM param) {
  auto* info = reinterpret_cast<MCI_INFO_PARMSW*>(param);
  if (!info || !info->lpstrReturn) return MCIERR_PARAM_OVERFLOW;
  std::u16string product = kProduct;
  // The product text has 16 characters, so a size of 100 shrinks to 17 with the terminator, while
  // a size of 5 stays and yields four characters.
  if (info->dwRetSize > product.size() + 1) info->dwRetSize = static_cast<DWORD>(product.size() + 1);
  // Must come before the copy, because dwRetSize - 1 would wrap around for a zero size.
  if (info->dwRetSize == 0) return 0;
  product.copy(info->lpstrReturn, info->dwRetSize - 1);
  info->lpstrReturn[info->dwRetSize - 1] = u'\0';
  return 0;
}

MCIERROR Command(Instance& instance, UINT message, LPARAM flags, LPARAM param) {
  // Leaves before Notify, so a command that only asks never posts a notification, even with
  // MCI_NOTIFY set.
  if (flags & MCI_TEST) return 0;
  MCIERROR error = MCIERR_UNRECOGNIZED_COMMAND;
  switch (message) {
    case MCI_OPEN_DRIVER: error = OpenElement(instance, flags, param); break;
    case MCI_CLOSE_DRIVER:
    case MCI_PLAY:
    case MCI_STOP:
    case MCI_PUT:
    case MCI_WINDOW: error = 0; break;
    case MCI_STATUS: error = Status(flags, param); break;
    case MCI_INFO: error = Info(param); break;
    case MCI_WHERE: reinterpret_cast<MCI_DGV_RECT_PARMS*>(param)->rc = RECT{0, 0, 336, 268}; error = 0; break;
    default: break;
  }
  // Runs for failed and unrecognized commands too, so a caller that asked for a notification gets
  // one with the matching code.
  Notify(instance, flags, param, error ? MCI_NOTIFY_FAILURE : MCI_NOTIFY_SUCCESSFUL);
  return error;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR hdrvr,
                                                                              UINT message, LPARAM param1,
                                                                              LPARAM param2) {
  // Recorded before any handling, so refused opens and failed commands appear in the log as well.
  MmDriverLog::Record(kName, driverId, message, param1, param2);
  auto* instance = reinterpret_cast<Instance*>(driverId);
  switch (message) {
    case DRV_OPEN: return Open(param1, param2);
    case DRV_CLOSE:
      // The inner handle is stored in the instance, so it has to be closed before the delete.
      if (instance && instance->system) CloseDriver(instance->system, 0, 0);
      delete instance;
      return 1;
    default:
      // Load and enable come before an instance exists and, like other messages outside the MCI
      // range, go to the default handler.
      if (instance && message >= DRV_RESERVED && message < DRV_USER)
        return Command(*instance, message, param1, param2);
      return DefDriverProc(driverId, hdrvr, message, param1, param2);
  }
}
