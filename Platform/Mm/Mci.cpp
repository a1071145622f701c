// The MCI device table and mciSendCommand.
#include "Mm/Mci.h"

#include <map>
#include <mutex>
#include <vector>

#include "Mm/MciDevices.h"
#include "User/Registry.h"
#include "User/WinBase.h"
#include "User/WinUser.h"
#include "Win/Strings.h"

namespace {

// One device. Its entry exists from before the driver's DRV_OPEN until after its DRV_CLOSE, and a
// null hdrvr marks both ends of that span.
struct Device {
  HDRVR hdrvr = nullptr;  // NULL while the driver is being opened
  std::u16string name;    // the alias, else the element, else the type
  UINT type = 0;
  DWORD_PTR data = 0;
  std::u16string params;  // lives as long as the device: the driver got a pointer to it
};

struct DeviceTable {
  std::mutex lock;
  std::map<MCIDEVICEID, Device> devices;
};

DeviceTable& T() {
  static auto* t = new DeviceTable;
  return *t;
}

std::u16string CurrentVersionKey(const char16_t* leaf) {
  return WinStrings::Widen(MmDrivers::kSectionKeyParent) + u"\\" + leaf;
}

void WriteString(const std::u16string& key, const std::string& name, const std::string& text) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return;
  std::u16string value = WinStrings::Widen(text);
  // The size is in bytes and counts the terminator: "avivideo" is stored with (8 + 1) * 2 = 18.
  RegSetValueExW(h, WinStrings::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(h);
}

// The device type that opens files with the element's extension, or "".
std::u16string TypeOfElement(const std::u16string& element) {
  size_t dot = element.find_last_of(u'.');
  size_t folder = element.find_last_of(u"\\/:");
  // A dot counts only after the last folder separator: "clip.avi" gives "avi", while
  // "C:\v1.0\clip" has its dot at 5, before the separator at 7, and gives nothing.
  if (dot == std::u16string::npos || (folder != std::u16string::npos && folder > dot)) return {};
  std::u16string extension = element.substr(dot + 1);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WinStrings::Widen(MmMci::kExtensionsKey).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  char16_t type[64] = {};
  // Offers 126 of the 128 bytes, so the last unit stays zero and ends the text even if the value
  // is stored without a terminator; a longer value fails the query and yields "".
  DWORD bytes = sizeof(type) - sizeof(char16_t);
  DWORD kind = 0;
  LSTATUS status = RegQueryValueExW(key, extension.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(type), &bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && kind == REG_SZ ? std::u16string(type) : std::u16string{};
}

// The caller must already hold t.lock, which cannot be taken again here. Entries without a driver
// count too, so an alias is in use from the moment it is reserved.
bool NameInUseLocked(DeviceTable& t, const std::u16string& name) {
  for (const auto& [id, device] : t.devices)
    if (WinStrings::EqualNoCase(device.name, name)) return true;
  return false;
}

// The lowest free id, entered with no driver yet so that the driver may set its data while it
// opens; 0 when an alias is already in use. `params` points to the device's own copy.
MCIDEVICEID ReserveDevice(Device device, bool aliased, LPCWSTR* params) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  // Checked under the same lock as the emplace below, so two opens cannot both get one alias.
  // Names taken from an element or a type may repeat.
  if (aliased && NameInUseLocked(t, device.name)) return 0;
  MCIDEVICEID id = 1;
  while (t.devices.count(id)) ++id;
  // The params pointer is taken from the entry after the move, because moving a short string can
  // leave its characters at a new address; map entries stay put as others come and go.
  auto it = t.devices.emplace(id, std::move(device)).first;
  *params = it->second.params.c_str();
  return id;
}

void ForgetDevice(MCIDEVICEID id) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  t.devices.erase(id);
}

// Null both for an unknown id and for a device that is opening or closing; callers answer it with
// MCIERR_INVALID_DEVICE_ID. The lock is gone on return, so the driver may use mciGetDriverData and
// mciSetDriverData while it handles a message.
HDRVR DriverOf(MCIDEVICEID id) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.devices.find(id);
  return it == t.devices.end() ? nullptr : it->second.hdrvr;
}

// Works in two steps: OpenDriver sends DRV_OPEN, then the driver gets the caller's block in
// MCI_OPEN_DRIVER. Once the id is reserved, a failure in either step has to take the entry away
// again.
MCIERROR OpenDevice(DWORD_PTR flags, MCI_OPEN_PARMSW* open) {
  if (!open) return MCIERR_NULL_PARAMETER_BLOCK;
  // Devices are opened by type name or element here, never by a type number or element id.
  if (flags & (MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT_ID)) return MCIERR_UNSUPPORTED_FUNCTION;
  const bool byType = flags & MCI_OPEN_TYPE;
  const bool withElement = flags & MCI_OPEN_ELEMENT;
  const bool withAlias = flags & MCI_OPEN_ALIAS;
  // An empty element is let through if a type is given; without one, its extension lookup finds
  // nothing and ends in MCIERR_EXTENSION_NOT_FOUND.
  if ((byType && (!open->lpstrDeviceType || !*open->lpstrDeviceType)) || (withElement && !open->lpstrElementName) ||
      (withAlias && (!open->lpstrAlias || !*open->lpstrAlias)) || (!byType && !withElement))
    return MCIERR_MISSING_PARAMETER;

  std::u16string type = byType ? open->lpstrDeviceType : TypeOfElement(open->lpstrElementName);
  if (type.empty()) return MCIERR_EXTENSION_NOT_FOUND;
  std::u16string file;
  Device device;
  if (!MmDrivers::FindEntry(MmMci::kDriverSection, type.c_str(), &file, &device.params))
    return MCIERR_INVALID_DEVICE_NAME;
  // Type "avivideo" with element "clip.avi" and alias "movie" is named "movie"; without the alias
  // "clip.avi"; with an empty element and no alias "avivideo".
  device.name = withAlias ? open->lpstrAlias : withElement && *open->lpstrElementName ? open->lpstrElementName : type;
  LPCWSTR params = nullptr;
  MCIDEVICEID id = ReserveDevice(std::move(device), withAlias, &params);
  if (!id) return MCIERR_DUPLICATE_ALIAS;

  // params points into the table entry and outlives this call, but the block itself is on the
  // stack and is good only until this function returns. The driver can fill in wType during
  // DRV_OPEN; otherwise it stays 0.
  MCI_OPEN_DRIVER_PARMS driverOpen{id, params, MCI_NO_COMMAND_TABLE, 0};
  HDRVR hdrvr = OpenDriver(type.c_str(), MmMci::kDriverSection, reinterpret_cast<LPARAM>(&driverOpen));
  if (!hdrvr) {
    ForgetDevice(id);
    return MCIERR_CANNOT_LOAD_DRIVER;
  }
  {
    DeviceTable& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    t.devices[id].hdrvr = hdrvr;
    t.devices[id].type = driverOpen.wType;
  }
  // Written before MCI_OPEN_DRIVER so that the driver finds its id in the block.
  open->wDeviceID = id;
  auto error = static_cast<MCIERROR>(
      SendDriverMessage(hdrvr, MCI_OPEN_DRIVER, static_cast<LPARAM>(flags), reinterpret_cast<LPARAM>(open)));
  if (error) {
    // The driver closes before the entry goes, so it can still read its data during DRV_CLOSE.
    CloseDriver(hdrvr, 0, 0);
    ForgetDevice(id);
  }
  return error;
}

MCIERROR CloseOne(MCIDEVICEID id, DWORD_PTR flags, DWORD_PTR param) {
  HDRVR hdrvr = DriverOf(id);
  if (!hdrvr) return MCIERR_INVALID_DEVICE_ID;
  auto error = static_cast<MCIERROR>(
      SendDriverMessage(hdrvr, MCI_CLOSE_DRIVER, static_cast<LPARAM>(flags), static_cast<LPARAM>(param)));
  // With MCI_TEST the driver is merely asked, and the device stays open.
  if (flags & MCI_TEST) return error;
  // The device goes whatever the driver answered. Commands find it closed at once; its data
  // stays readable while the driver closes.
  {
    DeviceTable& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    t.devices[id].hdrvr = nullptr;
  }
  CloseDriver(hdrvr, 0, 0);
  ForgetDevice(id);
  return error;
}

MCIERROR CloseDevice(MCIDEVICEID id, DWORD_PTR flags, DWORD_PTR param) {
  if (id != MCI_ALL_DEVICE_ID) return CloseOne(id, flags, param);
  // The ids are collected first because CloseOne takes the same lock and erases entries, which
  // would upset a loop over the map.
  std::vector<MCIDEVICEID> ids;
  {
    DeviceTable& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const auto& [open, device] : t.devices)
      if (device.hdrvr) ids.push_back(open);
  }
  // A failing device does not stop the rest from closing; the answer is the last error, or 0.
  MCIERROR last = 0;
  for (MCIDEVICEID open : ids)
    if (MCIERROR error = CloseOne(open, flags, param)) last = error;
  return last;
}

// Commands whose block the driver always reads, and flags that always point into the block.
bool NeedsBlock(UINT message, DWORD_PTR flags) {
  if (flags & (MCI_NOTIFY | MCI_FROM | MCI_TO)) return true;
  switch (message) {
    case MCI_STATUS:
    case MCI_GETDEVCAPS:
    case MCI_INFO:
    case MCI_SET:
    case MCI_WHERE:
    case MCI_PUT:
    case MCI_WINDOW:
    case MCI_UPDATE:
      return true;
    default:
      return false;
  }
}

// Runs a command with a wide-character copy of an ANSI open block.
MCIERROR OpenFromAnsi(DWORD_PTR flags, DWORD_PTR param) {
  auto* a = reinterpret_cast<MCI_DGV_OPEN_PARMSA*>(param);
  if (!a) return MCIERR_NULL_PARAMETER_BLOCK;
  // Must precede the Widen calls: with these flags the pointer fields hold numbers, not strings.
  if (flags & (MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT_ID)) return MCIERR_UNSUPPORTED_FUNCTION;
  std::u16string type = a->lpstrDeviceType ? WinStrings::Widen(a->lpstrDeviceType) : u"";
  std::u16string element = a->lpstrElementName ? WinStrings::Widen(a->lpstrElementName) : u"";
  std::u16string alias = a->lpstrAlias ? WinStrings::Widen(a->lpstrAlias) : u"";
  MCI_DGV_OPEN_PARMSW w{};
  w.dwCallback = a->dwCallback;
  // Null stays null, so OpenDevice detects missing parameters as it does for a wide caller.
  w.lpstrDeviceType = a->lpstrDeviceType ? type.c_str() : nullptr;
  w.lpstrElementName = a->lpstrElementName ? element.c_str() : nullptr;
  w.lpstrAlias = a->lpstrAlias ? alias.c_str() : nullptr;
  // A plain MCI_OPEN_PARMS ends before these fields.
  if (flags & MCI_DGV_OPEN_WS) w.dwStyle = a->dwStyle;
  if (flags & MCI_DGV_OPEN_PARENT) w.hWndParent = a->hWndParent;
  MCIERROR error = mciSendCommandW(0, MCI_OPEN, flags, reinterpret_cast<DWORD_PTR>(&w));
  if (!error) a->wDeviceID = w.wDeviceID;
  return error;
}

MCIERROR InfoFromAnsi(MCIDEVICEID id, DWORD_PTR flags, DWORD_PTR param) {
  auto* a = reinterpret_cast<MCI_INFO_PARMSA*>(param);
  if (!a || !a->lpstrReturn) return mciSendCommandW(id, MCI_INFO, flags, param);
  // One unit more than the driver is told of, so the text read back is terminated even if the
  // driver fills all dwRetSize units.
  std::u16string buffer(a->dwRetSize + 1, u'\0');
  MCI_INFO_PARMSW w{a->dwCallback, buffer.data(), a->dwRetSize};
  MCIERROR error = mciSendCommandW(id, MCI_INFO, flags, reinterpret_cast<DWORD_PTR>(&w));
  a->dwRetSize = w.dwRetSize;
  // A size of 0 leaves no room for a terminator, and dwRetSize - 1 would wrap around below.
  if (a->dwRetSize == 0) return error;
  std::string text = WinStrings::Narrow(buffer.c_str(), WinStrings::WideLength(buffer.c_str()));
  // For a dwRetSize of 5, "movie" is cut to "movi" to leave room for the terminator.
  if (text.size() > a->dwRetSize - 1) text.resize(a->dwRetSize - 1);
  text.copy(a->lpstrReturn, text.size());
  a->lpstrReturn[text.size()] = '\0';
  return error;
}

MCIERROR WindowFromAnsi(MCIDEVICEID id, DWORD_PTR flags, DWORD_PTR param) {
  auto* a = reinterpret_cast<MCI_DGV_WINDOW_PARMSA*>(param);
  if (!a || !(flags & MCI_DGV_WINDOW_TEXT) || !a->lpstrText) return mciSendCommandW(id, MCI_WINDOW, flags, param);
  std::u16string text = WinStrings::Widen(a->lpstrText);
  MCI_DGV_WINDOW_PARMSW w{a->dwCallback, a->hWnd, a->nCmdShow, text.data()};
  return mciSendCommandW(id, MCI_WINDOW, flags, reinterpret_cast<DWORD_PTR>(&w));
}

}  // namespace

MCIERROR mciSendCommandW(MCIDEVICEID deviceId, UINT message, DWORD_PTR flags, DWORD_PTR param) {
  if (message == MCI_OPEN) return OpenDevice(flags, reinterpret_cast<MCI_OPEN_PARMSW*>(param));
  // MCI_PLAY with a zero param passes without flags but fails with MCI_FROM, whose value is read
  // from the block. The check also comes before MCI_CLOSE, so closing with MCI_NOTIFY needs a
  // block.
  if (!param && NeedsBlock(message, flags)) return MCIERR_NULL_PARAMETER_BLOCK;
  if (message == MCI_CLOSE) return CloseDevice(deviceId, flags, param);
  HDRVR hdrvr = DriverOf(deviceId);
  if (!hdrvr) return MCIERR_INVALID_DEVICE_ID;
  return static_cast<MCIERROR>(
      SendDriverMessage(hdrvr, message, static_cast<LPARAM>(flags), static_cast<LPARAM>(param)));
}

MCIERROR mciSendCommandA(MCIDEVICEID deviceId, UINT message, DWORD_PTR flags, DWORD_PTR param) {
  switch (message) {
    case MCI_OPEN:
      return OpenFromAnsi(flags, param);
    case MCI_INFO:
      return InfoFromAnsi(deviceId, flags, param);
    case MCI_WINDOW:
      return WindowFromAnsi(deviceId, flags, param);
    default:
      return mciSendCommandW(deviceId, message, flags, param);
  }
}

MCIDEVICEID mciGetDeviceIDA(LPCSTR device) {
  if (!device) return 0;
  return MmMciDevices::Find(WinStrings::Widen(device));
}

BOOL mciDriverNotify(HANDLE callback, MCIDEVICEID deviceId, UINT status) {
  HWND window = static_cast<HWND>(callback);
  if (!window || !IsWindow(window)) return FALSE;
  // Posted, not sent, so the driver does not wait for the window procedure.
  return PostMessageA(window, MM_MCINOTIFY, status, static_cast<LPARAM>(deviceId));
}

DWORD_PTR mciGetDriverData(MCIDEVICEID deviceId) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.devices.find(deviceId);
  // hdrvr is not looked at, so a driver reaches its data during DRV_OPEN and DRV_CLOSE too; 0
  // stands both for an unknown id and for data never set.
  return it == t.devices.end() ? 0 : it->second.data;
}

BOOL mciSetDriverData(MCIDEVICEID deviceId, DWORD_PTR data) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.devices.find(deviceId);
  if (it == t.devices.end()) return FALSE;
  it->second.data = data;
  return TRUE;
}

namespace MmMciDevices {

MCIDEVICEID Find(const std::u16string& name) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  // Devices that are opening or closing are passed over. If several share a name, the lowest id is
  // found, as the map is ordered by id.
  for (const auto& [id, device] : t.devices)
    if (device.hdrvr && WinStrings::EqualNoCase(device.name, name)) return id;
  return 0;
}

bool IsDeviceType(const std::u16string& name) {
  std::u16string file;
  std::u16string params;
  // Reads the registry only; true does not mean that the module can be loaded.
  return MmDrivers::FindEntry(MmMci::kDriverSection, name.c_str(), &file, &params);
}

}  // namespace MmMciDevices

namespace MmMci {

void RegisterDeviceType(const std::string& type, const std::string& driverEntry) {
  WriteString(CurrentVersionKey(kDriverSection), type, driverEntry);
}

// The type needs its own entry from RegisterDeviceType; without it, opening a file by this
// extension ends in MCIERR_INVALID_DEVICE_NAME.
void RegisterExtension(const std::string& extension, const std::string& type) {
  WriteString(WinStrings::Widen(kExtensionsKey), extension, type);
}

void RegisterSystemDrivers() {
  RegisterDeviceType("avivideo", "mciavi32.dll");
  RegisterExtension("avi", "avivideo");
}

size_t OpenDeviceCount() {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  // Counts devices that are still opening or closing as well.
  return t.devices.size();
}

UINT DeviceType(MCIDEVICEID deviceId) {
  DeviceTable& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.devices.find(deviceId);
  return it == t.devices.end() ? 0 : it->second.type;
}

}  // namespace MmMci
