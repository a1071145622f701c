// RECCODEC.DLL: a codec module for tests that answers every message and records what it was
// sent, so a test sees exactly which messages and arguments reached the codec. Tests reach its
// record through the module's exports (RecordingCodec below binds them).
#pragma once

#include <vector>

#include "User/Module.h"
#include "Vfw/Vfw.h"

namespace RecordingCodec {

inline constexpr char kModule[] = "RECCODEC.dll";
inline constexpr LONG kDrawTime = 7;  // what ICM_DRAW_GETTIME answers

struct Call {
  UINT Msg = 0;
  DWORD_PTR Id = 0;
  DWORD OpenMode = 0;      // DRV_OPEN
  ICDRAWBEGIN Begin{};     // ICM_DRAW_BEGIN
  ICDRAW Draw{};           // ICM_DRAW
  DWORD SizeImage = 0;     // ICM_DRAW: the format's biSizeImage during the call
  RECT Rect{};             // ICM_DRAW_WINDOW
  LPARAM Param1 = 0, Param2 = 0;
  LRESULT Result = 0;
};

typedef const Call*(WINAPI* CallsRoutine)(size_t* count);
typedef void(WINAPI* ClearRoutine)();
typedef void(WINAPI* RefuseModeRoutine)(DWORD mode);

// The module loaded for the test's life, with its record.
class Binding {
 public:
  Binding() : m_Module(LoadLibraryA(kModule)) {
    m_Calls = reinterpret_cast<CallsRoutine>(reinterpret_cast<void*>(GetProcAddress(m_Module, "RecordedCalls")));
    m_Clear = reinterpret_cast<ClearRoutine>(reinterpret_cast<void*>(GetProcAddress(m_Module, "ClearRecordedCalls")));
    m_Refuse = reinterpret_cast<RefuseModeRoutine>(reinterpret_cast<void*>(GetProcAddress(m_Module, "RefuseOpenMode")));
    if (Bound()) m_Clear();
  }
  ~Binding() {
    if (Bound()) m_Refuse(0);
    if (m_Module) FreeLibrary(m_Module);
  }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  bool Bound() const { return m_Calls && m_Clear && m_Refuse; }
  std::vector<Call> Calls() const {
    size_t count = 0;
    const Call* calls = m_Calls(&count);
    return {calls, calls + count};
  }
  // The calls of one message, in order.
  std::vector<Call> Calls(UINT msg) const {
    std::vector<Call> found;
    for (const Call& c : Calls())
      if (c.Msg == msg) found.push_back(c);
    return found;
  }
  void Clear() { m_Clear(); }
  // DRV_OPEN in this mode is refused (0: none is).
  void RefuseMode(DWORD mode) { m_Refuse(mode); }

 private:
  HMODULE m_Module;
  CallsRoutine m_Calls = nullptr;
  ClearRoutine m_Clear = nullptr;
  RefuseModeRoutine m_Refuse = nullptr;
};

}  // namespace RecordingCodec
