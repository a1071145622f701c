// The registry copy of a board's parameter block and frame period, with the defaults written
// back whenever the stored copy cannot be used.
#include <cstring>

#include "BoardAccess.h"

namespace {

int SlotOf(const LumoDriverInfo* info) { return static_cast<int>(info->BoardSlot); }

HKEY CreateForWriting(const char* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

bool SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

// What one stored value gave: unreadable (the copy is to be written back), or read.
enum class Stored { Unreadable, Read };

Stored ReadDeviceparm(HKEY key, LumoParamsBlock* params) {
  LumoParamsBlock stored;
  DWORD type = 0, bytes = sizeof(stored);
  if (RegQueryValueExA(key, LUMO_VALUE_DEVICEPARM, nullptr, &type, reinterpret_cast<LPBYTE>(&stored), &bytes) !=
      ERROR_SUCCESS)
    return Stored::Unreadable;
  // Another type or a shorter block is not this block: ignored, and left as it is.
  if (type == REG_BINARY && bytes == LUMO_PARAMS_BLOCK_SIZE) *params = stored;
  return Stored::Read;
}

Stored ReadFramePeriod(HKEY key, DWORD* usPerFrame) {
  DWORD type = 0, value = 0, bytes = sizeof(value);
  if (RegQueryValueExA(key, LUMO_VALUE_US_PER_FRAME, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &bytes) !=
      ERROR_SUCCESS)
    return Stored::Unreadable;
  // A period of 0 would be divided by wherever frames are timed: the default stays.
  if (type == REG_DWORD && value != 0) *usPerFrame = value;
  return Stored::Read;
}

}  // namespace

HRESULT LoadBoardConfig(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                        DWORD* usPerFrame, DWORD flags) {
  DefaultModeParams(params, info, fieldOrder, fieldMode, usPerFrame, flags);
  char path[LUMO_CONFIG_KEY_SIZE];
  FormatConfigKey(SlotOf(info), path);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return SaveBoardConfig(params, info, *fieldOrder, *fieldMode, *usPerFrame);
  const bool usable =
      ReadDeviceparm(key, params) == Stored::Read && ReadFramePeriod(key, usPerFrame) == Stored::Read;
  RegCloseKey(key);
  if (!usable) return SaveBoardConfig(params, info, *fieldOrder, *fieldMode, *usPerFrame);
  return S_OK;
}

HRESULT SaveBoardConfig(const LumoParamsBlock* params, const LumoDriverInfo* info, LONG fieldOrder, LONG fieldMode,
                        DWORD usPerFrame) {
  char path[LUMO_CONFIG_KEY_SIZE];
  FormatConfigKey(-1, path);
  HKEY key = CreateForWriting(path);
  if (!key) return E_FAIL;
  SetDword(key, LUMO_VALUE_FIELD_ORDER, static_cast<DWORD>(fieldOrder));
  SetDword(key, LUMO_VALUE_FIELD_MODE, static_cast<DWORD>(fieldMode));
  RegCloseKey(key);

  FormatConfigKey(SlotOf(info), path);
  key = CreateForWriting(path);
  if (!key) return E_FAIL;
  const bool stored = RegSetValueExA(key, LUMO_VALUE_DEVICEPARM, 0, REG_BINARY, reinterpret_cast<const BYTE*>(params),
                                     LUMO_PARAMS_BLOCK_SIZE) == ERROR_SUCCESS &&
                      SetDword(key, LUMO_VALUE_US_PER_FRAME, usPerFrame);
  RegCloseKey(key);
  return stored ? S_OK : E_FAIL;
}
