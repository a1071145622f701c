#include "User/Resources.h"

#include <cstring>

#include "User/Modules.h"
#include "User/WinBase.h"

int LoadStringA(HINSTANCE__* instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  const StringTable* table = UserModules::ResourcesOf(instance);
  if (!table) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  for (size_t i = 0; i < table->Count; ++i) {
    const StringResource& entry = table->Entries[i];
    if (entry.Id != id) continue;
    size_t n = strlen(entry.Text);
    if (n > static_cast<size_t>(bufferMax - 1)) n = static_cast<size_t>(bufferMax - 1);
    memcpy(buffer, entry.Text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}
