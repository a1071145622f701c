/*
 * Hands out global memory as a bare pointer, from which GlobalHandle recovers the handle for
 * freeing.
 */
#include "LockedBlock.h"

#include "User/MemoryApi.h"

void* LockedBlock(SIZE_T bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!mem) return nullptr;
  void* p = GlobalLock(mem);
  if (!p) GlobalFree(mem);
  return p;
}

void FreeLockedBlock(void* p) {
  if (!p) return;
  HGLOBAL mem = GlobalHandle(p);
  GlobalUnlock(mem);
  GlobalFree(mem);
}
