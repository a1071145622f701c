// Finding the boards (device interfaces through SetupAPI, else the DOS names), opening and
// closing one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BoardAccess.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/SetupApi.h"
#include "User/SystemDirectory.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"

namespace {

// The process-wide table of board paths. The lock keeps two first uses from filling it at the
// same time; the count is 0 until an enumeration found something.
struct BoardTable {
  std::mutex lock;
  char paths[LUMO_MAX_BOARDS][LUMO_BOARD_PATH_SIZE] = {};
  int count = 0;
};

// The table is built on the first call, which C++ guarantees happens once even with several
// threads, and then lives until the process ends.
BoardTable& Table() {
  static BoardTable table;
  return table;
}

// SetupAPI expects cbSize to hold this fixed size, not that of the whole allocation with the path
// behind it.
constexpr DWORD kDetailHeaderSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);

typedef HDEVINFO(WINAPI* GetClassDevsRoutine)(const GUID*, PCSTR, HWND, DWORD);
typedef BOOL(WINAPI* GetDetailRoutine)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                       PDWORD, PSP_DEVINFO_DATA);
typedef BOOL(WINAPI* EnumInterfacesRoutine)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
typedef BOOL(WINAPI* DestroyListRoutine)(HDEVINFO);

// Filled by LoadSetupApi. After a true answer the caller owns the module and must free it, and the
// four routines can be called only until then.
struct SetupApi {
  HMODULE module = nullptr;
  GetClassDevsRoutine getClassDevs = nullptr;
  GetDetailRoutine getDetail = nullptr;
  EnumInterfacesRoutine enumInterfaces = nullptr;
  DestroyListRoutine destroyList = nullptr;
};

// A missing export gives a null pointer, which LoadSetupApi checks for all four together.
template <typename Routine>
void Entry(HMODULE module, const char* name, Routine* routine) {
  *routine = reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// SETUPAPI.DLL from the system directory only: a bare name would also find a planted copy in
// the application's folder or the current directory.
bool LoadSetupApi(SetupApi* api) {
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, sizeof(path));
  // The sizeof counts the terminator, 14 bytes in all, so a directory of up to 246 characters fits
  // in the 260 of MAX_PATH. When the buffer is too small the call returns the size it needs, which
  // this test refuses as well.
  if (length == 0 || length + sizeof("\\SETUPAPI.DLL") > sizeof(path)) return false;
  std::strcat(path, "\\SETUPAPI.DLL");
  api->module = LoadLibraryA(path);
  if (!api->module) return false;
  Entry(api->module, "SetupDiGetClassDevsA", &api->getClassDevs);
  Entry(api->module, "SetupDiGetDeviceInterfaceDetailA", &api->getDetail);
  Entry(api->module, "SetupDiEnumDeviceInterfaces", &api->enumInterfaces);
  Entry(api->module, "SetupDiDestroyDeviceInfoList", &api->destroyList);
  if (api->getClassDevs && api->getDetail && api->enumInterfaces && api->destroyList) return true;
  FreeLibrary(api->module);
  return false;
}

// Copies the device path of one interface into the slot; false when the member is skipped.
bool FetchInterfacePath(const SetupApi& api, HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, char* slot) {
  DWORD size = 0;
  // Called without a buffer, this fails on purpose and only reports the size needed, so its result
  // is ignored and size is tested instead.
  api.getDetail(set, data, nullptr, 0, &size, nullptr);
  if (size == 0 || size > LUMO_BOARD_PATH_SIZE) return false;
  auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::calloc(1, size + kDetailHeaderSize));
  if (!detail) return false;
  detail->cbSize = kDetailHeaderSize;
  bool stored = false;
  if (api.getDetail(set, data, detail, size, nullptr, nullptr)) {
    std::strncpy(slot, detail->DevicePath, LUMO_BOARD_PATH_SIZE - 1);
    slot[LUMO_BOARD_PATH_SIZE - 1] = '\0';
    stored = true;
  }
  std::free(detail);
  return stored;
}

// The caller holds the table's lock. The count is cleared before anything can fail, so a failed
// run leaves an empty table and the next CountLocked enumerates again.
HRESULT EnumByInterfaceLocked(BoardTable& t, int* count) {
  t.count = 0;
  *count = 0;
  SetupApi api;
  if (!LoadSetupApi(&api)) return E_FAIL;
  HDEVINFO set = api.getClassDevs(&INTERFACE_GUID_LUMOMJPG, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    FreeLibrary(api.module);
    return E_FAIL;
  }
  int found = 0;
  for (DWORD member = 0; found < LUMO_MAX_BOARDS; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!api.enumInterfaces(set, nullptr, &INTERFACE_GUID_LUMOMJPG, member, &data)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    // Only a stored path moves the slot on, so skipped members leave no gap: if member 1 of 0, 1
    // and 2 is skipped, the other two fill slots 0 and 1.
    if (FetchInterfacePath(api, set, &data, t.paths[found])) ++found;
  }
  // The list goes first, because destroyList points into the module that the next line unloads.
  api.destroyList(set);
  FreeLibrary(api.module);
  t.count = found;
  *count = found;
  return found >= 1 ? S_OK : E_FAIL;
}

bool IsNtPlatform() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// Probes one family's names from `first` on, keeping each opened handle in `opened`; answers
// the next free slot.
int ProbeFamily(BoardTable& t, int first, const char* base, bool numbered, HANDLE* opened) {
  // The first name that does not open ends the family. If numbers 1 and 2 open and 3 fails, slots
  // 0 and 1 are filled and the answer is 2, where the next family starts with its own number 1. An
  // unnumbered name is the same on each pass, so the loop runs until an open fails or the table is
  // full.
  int slot = first;
  for (int number = 1; slot < LUMO_MAX_BOARDS; ++number, ++slot) {
    if (numbered)
      std::snprintf(t.paths[slot], LUMO_BOARD_PATH_SIZE, "%s%d", base, number);
    else
      std::snprintf(t.paths[slot], LUMO_BOARD_PATH_SIZE, "%s", base);
    if (FAILED(OpenDevicePath(t.paths[slot], &opened[slot]))) {
      t.paths[slot][0] = '\0';
      break;
    }
  }
  return slot;
}

HRESULT EnumByNameLocked(BoardTable& t, int* count) {
  const bool nt = IsNtPlatform();
  HANDLE opened[LUMO_MAX_BOARDS];
  // CloseBoard passes over INVALID_HANDLE_VALUE, so the closing loop can run over the whole array
  // however many names were opened.
  for (HANDLE& h : opened) h = INVALID_HANDLE_VALUE;
  // Every name stays open until the probe ends, so one device is not counted twice.
  int found = ProbeFamily(t, 0, "\\\\.\\Tarn", nt, opened);
  if (found < LUMO_MAX_BOARDS) found = ProbeFamily(t, found, "\\\\.\\Brisk", nt, opened);
  for (HANDLE& h : opened) CloseBoard(&h);
  t.count = found;
  *count = found;
  return found >= 1 ? S_OK : E_FAIL;
}

// The caller holds the lock; std::mutex cannot be taken twice by one thread, so this calls the
// Locked functions and not the public ones. A count of 0 means not yet found, so without boards
// each call searches again, by interface first and by name if that fails.
HRESULT CountLocked(BoardTable& t, int* count) {
  if (t.count != 0) {
    *count = t.count;
    return S_OK;
  }
  HRESULT hr = EnumByInterfaceLocked(t, count);
  if (FAILED(hr)) hr = EnumByNameLocked(t, count);
  return hr;
}

}  // namespace

HRESULT CountBoards(int* count) {
  if (!count) return E_POINTER;
  BoardTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return CountLocked(t, count);
}

// Enumerates even when the table is already filled, so an index may stand for another board
// afterwards.
HRESULT EnumBoardsByInterface(int* count) {
  if (!count) return E_POINTER;
  BoardTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return EnumByInterfaceLocked(t, count);
}

HRESULT EnumBoardsByName(int* count) {
  if (!count) return E_POINTER;
  BoardTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return EnumByNameLocked(t, count);
}

// The pointer leads into the table itself, and a later enumeration may rewrite the text behind it.
const char* BoardPath(int slot) {
  BoardTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return slot >= 0 && slot < t.count ? t.paths[slot] : "";
}

void ForgetBoards() {
  BoardTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  // The old paths stay in place, but the count of 0 puts them out of reach of BoardPath and
  // OpenBoard.
  t.count = 0;
}

// On a failed enumeration or an index past the count, *device is left untouched; with two boards
// only 0 and 1 are accepted.
HRESULT OpenBoard(unsigned index, HANDLE* device) {
  if (!device) return E_POINTER;
  BoardTable& t = Table();
  char path[LUMO_BOARD_PATH_SIZE];
  {
    std::lock_guard<std::mutex> hold(t.lock);
    int count = t.count;
    if (count == 0) {
      HRESULT hr = CountLocked(t, &count);
      if (FAILED(hr)) return hr;
    }
    if (index >= static_cast<unsigned>(count)) return E_INVALIDARG;
    // The path is copied under the lock and opened after its release, so a slow open does not hold
    // up other users of the table.
    std::memcpy(path, t.paths[index], sizeof(path));
  }
  return OpenDevicePath(path, device);
}

// Opens with share mode 0, asking for exclusive use. A failed open stores INVALID_HANDLE_VALUE,
// which CloseBoard accepts.
HRESULT OpenDevicePath(const char* path, HANDLE* device) {
  if (!path || !device) return E_POINTER;
  *device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return *device == INVALID_HANDLE_VALUE ? E_FAIL : S_OK;
}

// The handle must hold a real handle or INVALID_HANDLE_VALUE on entry. It is reset even when
// CloseHandle fails, so a second call does nothing and returns S_OK.
HRESULT CloseBoard(HANDLE* device) {
  if (!device) return E_POINTER;
  if (*device == INVALID_HANDLE_VALUE) return S_OK;
  const BOOL closed = CloseHandle(*device);
  *device = INVALID_HANDLE_VALUE;
  return closed ? S_OK : E_FAIL;
}
