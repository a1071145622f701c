// The instance handle of the module the class library is linked into, apart from the module
// entries so that programs linking the library directly can name one too.
#include <atomic>

#include "DirectShow/BaseClasses/Factory.h"

namespace {
std::atomic<HMODULE> g_hInst{nullptr};
}

HMODULE AmModuleHandle() { return g_hInst.load(); }
void AmSetModuleHandle(HMODULE module) { g_hInst = module; }
