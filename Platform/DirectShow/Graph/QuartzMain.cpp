// QUARTZ.DLL: the filter graph manager, the system clock, the memory allocator and the filter
// mapper as in-process classes.
#include "DirectShow/BaseClasses/Allocator.h"
#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/Graph/FilterGraph.h"
#include "DirectShow/Graph/FilterMapper.h"
#include "DirectShow/Graph/SystemClock.h"
#include "DirectShow/Uuids.h"

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CFilterGraph::CreateInstance, nullptr, nullptr},
    {u"System Reference Clock", &CLSID_SystemClock, CSystemClock::CreateInstance, nullptr, nullptr},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {u"Filter Mapper2", &CLSID_FilterMapper2, CFilterMapper2::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
