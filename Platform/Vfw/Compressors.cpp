// ICOpen and the calls on an open codec. Each open codec is a handle of this table naming the
// module, its DriverProc and the instance id the codec answered DRV_OPEN with.
#include <map>
#include <mutex>

#include "User/Module.h"
#include "Vfw/InstalledCodecs.h"
#include "Vfw/Vfw.h"

namespace {

struct OpenCodec {
  HMODULE Module = nullptr;
  DRIVERPROC Proc = nullptr;
  DWORD_PTR Id = 0;
};

// Two locks with a fixed order: `openLock` is taken first and held for a whole open or close,
// `lock` only for short looks at the maps. `lock` is released before each call into a codec, so a
// codec may send messages to other open codecs while it handles one.
struct CodecTable {
  // Opens and closes one at a time, so that DRV_LOAD and DRV_FREE pair up per module.
  std::mutex openLock;
  std::mutex lock;
  std::map<HIC, OpenCodec> codecs;
  std::map<HMODULE, int> instances;
  uintptr_t nextHandle = 0x7100;
};

// The table is allocated once and not deleted, so calls made while the program exits still find
// it.
CodecTable& T() {
  static auto* table = new CodecTable;
  return *table;
}

HDRVR DriverOf(HIC hic) { return reinterpret_cast<HDRVR>(hic); }

// Copies the entry out, so the caller can use it after the lock is released.
bool Find(HIC hic, OpenCodec* codec) {
  std::lock_guard<std::mutex> hold(T().lock);
  auto it = T().codecs.find(hic);
  if (it == T().codecs.end()) return false;
  *codec = it->second;
  return true;
}

// Under openLock: the module's first instance loads and enables it.
bool AttachInstance(HMODULE module, DRIVERPROC proc, HDRVR driver) {
  bool first;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    // Counts the instance before DRV_LOAD is sent. With `openLock` held no other open can slip in
    // between, so on a failed load the count is exactly 1 and the whole entry can be erased.
    first = T().instances[module]++ == 0;
  }
  if (!first) return true;
  if (proc(0, driver, DRV_LOAD, 0, 0) != 0) {
    proc(0, driver, DRV_ENABLE, 0, 0);
    return true;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  T().instances.erase(module);
  return false;
}

// Under openLock: the module's last instance disables and frees it.
void DetachInstance(HMODULE module, DRIVERPROC proc, HDRVR driver) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    // With two codecs open from one module, the first close takes the count from 2 to 1 and sends
    // nothing more; the second reaches 0, and the module gets DRV_DISABLE and DRV_FREE.
    last = --T().instances[module] == 0;
    if (last) T().instances.erase(module);
  }
  if (last) {
    proc(0, driver, DRV_DISABLE, 0, 0);
    proc(0, driver, DRV_FREE, 0, 0);
  }
}

}  // namespace

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
  // An empty name means no installed codec matches, and nothing has been loaded yet.
  const std::string moduleName = Machine::Vfw::InstalledCodecModule(fccType, fccHandler);
  if (moduleName.empty()) return nullptr;
  std::lock_guard<std::mutex> opening(T().openLock);
  HMODULE module = LoadLibraryA(moduleName.c_str());
  if (!module) return nullptr;
  auto proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DriverProc")));
  HIC hic;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    // The handle is picked before the codec is called because the driver messages below already
    // carry it. A failed open simply uses up the number.
    hic = reinterpret_cast<HIC>(T().nextHandle++);
  }
  // The null check must come first, as AttachInstance calls `proc`. On either failure only the
  // library reference has to be given back, since a failed attach has undone its own count.
  if (!proc || !AttachInstance(module, proc, DriverOf(hic))) {
    FreeLibrary(module);
    return nullptr;
  }
  ICOPEN open{};
  open.dwSize = sizeof(open);
  open.fccType = fccType;
  open.fccHandler = fccHandler;
  open.dwVersion = ICVERSION;
  open.dwFlags = wMode;
  open.dwError = ICERR_OK;
  // The codec's answer is the instance id that it gets back with each later message; zero means it
  // declined to open.
  const auto id = static_cast<DWORD_PTR>(proc(0, DriverOf(hic), DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
  if (id == 0) {
    // Undoes the steps in reverse order. DRV_CLOSE is not sent, because no instance came into
    // being.
    DetachInstance(module, proc, DriverOf(hic));
    FreeLibrary(module);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  // Entered only after the codec has accepted, so no other call can find a half-open handle.
  T().codecs[hic] = OpenCodec{module, proc, id};
  return hic;
}

LRESULT ICClose(HIC hic) {
  std::lock_guard<std::mutex> closing(T().openLock);
  OpenCodec codec;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    auto it = T().codecs.find(hic);
    if (it == T().codecs.end()) return ICERR_BADHANDLE;
    codec = it->second;
    // Removed before the codec is told, so a second ICClose on the same handle gets
    // ICERR_BADHANDLE and DRV_CLOSE is sent once.
    T().codecs.erase(it);
  }
  // The order matters: the instance closes first, then the module is freed if this was its last
  // one. The library goes last because `Proc` points into its code.
  codec.Proc(codec.Id, DriverOf(hic), DRV_CLOSE, 0, 0);
  DetachInstance(codec.Module, codec.Proc, DriverOf(hic));
  FreeLibrary(codec.Module);
  return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  OpenCodec codec;
  // An unknown or already closed handle, null included, ends here without reaching a codec.
  if (!Find(hic, &codec)) return ICERR_BADHANDLE;
  return codec.Proc(codec.Id, DriverOf(hic), msg, static_cast<LPARAM>(dw1), static_cast<LPARAM>(dw2));
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
  return ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(picinfo), cb);
}

DWORD ICDrawBegin(HIC hic, DWORD dwFlags, HPALETTE hpal, HWND hwnd, HDC hdc, INT xDst, INT yDst, INT dxDst,
                  INT dyDst, LPBITMAPINFOHEADER lpbi, INT xSrc, INT ySrc, INT dxSrc, INT dySrc, DWORD dwRate,
                  DWORD dwScale) {
  // The values are matched to the structure's fields by position, so their order must follow its
  // declaration. The structure lives only for this call, so a codec that needs the values later
  // must copy them.
  ICDRAWBEGIN begin{dwFlags, hpal, hwnd, hdc, xDst, yDst, dxDst, dyDst,
                    lpbi, xSrc, ySrc, dxSrc, dySrc, dwRate, dwScale};
  // Errors such as ICERR_BADHANDLE are negative and come back as the same low 32 bits in an
  // unsigned value.
  return static_cast<DWORD>(
      ICSendMessage(hic, ICM_DRAW_BEGIN, reinterpret_cast<DWORD_PTR>(&begin), sizeof(begin)));
}

DWORD ICDraw(HIC hic, DWORD dwFlags, LPVOID lpFormat, LPVOID lpData, DWORD cbData, LONG lTime) {
  ICDRAW draw{dwFlags, lpFormat, lpData, cbData, lTime};
  return static_cast<DWORD>(ICSendMessage(hic, ICM_DRAW, reinterpret_cast<DWORD_PTR>(&draw), sizeof(draw)));
}
