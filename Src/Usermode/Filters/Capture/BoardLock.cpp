// The named mutex that keeps a second streaming client off a board, across processes.
#include <cstdio>

#include "BoardAccess.h"
#include "User/WinBase.h"

HRESULT LockBoard(HANDLE* mutex, LONG boardIndex, BOOL acquire) {
  if (!mutex) return E_POINTER;
  if (!acquire) {
    if (*mutex != INVALID_HANDLE_VALUE) {
      ReleaseMutex(*mutex);
      CloseHandle(*mutex);
      *mutex = INVALID_HANDLE_VALUE;
    }
    return S_OK;
  }
  char name[64];
  std::snprintf(name, sizeof(name), LUMO_BOARD_MUTEX_FORMAT, static_cast<long>(boardIndex));
  *mutex = INVALID_HANDLE_VALUE;
  HANDLE created = CreateMutexA(nullptr, TRUE, name);
  if (!created) return E_FAIL;
  // Another client holds the board: fail at once rather than wait for it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(created);
    return E_FAIL;
  }
  *mutex = created;
  return S_OK;
}
