// The task allocator: blocks that cross module and object boundaries (media type formats,
// property page lists, strings) and are freed by whoever receives them.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Com/ObjBase.h"

namespace {

// Each block carries its size in front, so GetSize and Realloc need no table.
struct alignas(8) BlockHead {
  SIZE_T size;
  DWORD magic;
};
constexpr DWORD kMagic = 0x4D4B5354;  // "TSKM"
std::atomic<size_t> g_outstanding{0};

BlockHead* HeadOf(void* pv) { return static_cast<BlockHead*>(pv) - 1; }

class TaskAllocator final : public IMalloc {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One allocator per process, never freed.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  STDMETHODIMP_(void) Free(void* pv) override { CoTaskMemFree(pv); }
  STDMETHODIMP_(SIZE_T) GetSize(void* pv) override { return pv ? HeadOf(pv)->size : static_cast<SIZE_T>(-1); }
  STDMETHODIMP_(int) DidAlloc(void* pv) override { return pv && HeadOf(pv)->magic == kMagic ? 1 : 0; }
  STDMETHODIMP_(void) HeapMinimize() override {}
};

TaskAllocator g_allocator;

}  // namespace

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
  auto* head = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + cb));
  if (!head) return nullptr;
  head->size = cb;
  head->magic = kMagic;
  ++g_outstanding;
  return head + 1;
}

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  auto* head = static_cast<BlockHead*>(std::realloc(HeadOf(pv), sizeof(BlockHead) + cb));
  if (!head) return nullptr;
  head->size = cb;
  return head + 1;
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) {
  if (!pv) return;
  BlockHead* head = HeadOf(pv);
  if (head->magic != kMagic) std::abort();  // not a task block: freeing it would corrupt the heap
  head->magic = 0;
  --g_outstanding;
  std::free(head);
}

STDAPI CoGetMalloc(DWORD, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_POINTER;
  *ppMalloc = &g_allocator;
  return S_OK;
}

namespace Machine::Com {
size_t OutstandingTaskAllocations() { return g_outstanding.load(); }
}  // namespace Machine::Com
