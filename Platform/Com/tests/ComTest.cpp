// The COM library across a real module boundary: a server registered by its own
// DllRegisterServer is created by CLSID, called through its virtual table's slots, aggregated,
// and freed when it says it can go; the task allocator and the GUID text forms.
#include <gtest/gtest.h>

#include "Com/ObjBase.h"
#include "Com/OleAuto.h"
#include "User/FileApi.h"
#include "TestCounter.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"
#include "User/Registry.h"

namespace {

// Each test starts with the class registered and COM initialised. SetUp makes the server write its
// own registry keys through DllRegisterServer, so that CoCreateInstance can later find the module
// by its path; TearDown undoes the initialisation and resets the library's state, which is
// process-wide and would reach the next test.
class ComServer : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE module = LoadLibraryA("COMTESTSERVER.DLL");
    ASSERT_NE(module, nullptr);
    auto reg = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    // With this reference dropped, creating the object has to load the module again through the
    // registry.
    FreeLibrary(module);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    Machine::Com::ResetForTest();
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it is in place while the
  // keys are written.
  LumoTesting::RegistrySandbox registry_;
};

TEST_F(ComServer, ARegisteredClassIsCreatedByClsidFromItsModule) {
  char path[MAX_PATH] = {};
  LONG size = sizeof(path);
  // The size goes in as the buffer's capacity; the server's path is the unnamed value of the
  // InprocServer32 key.
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_TestCounter) + "\\InprocServer32").c_str(),
                           path, &size),
            ERROR_SUCCESS);
  EXPECT_NE(std::string(path).find("COMTESTSERVER"), std::string::npos) << path;

  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), S_OK);
  // The table's slots in the target's order and convention: QueryInterface, AddRef, Release,
  // then Add and Get, each taking the object first and popping its own arguments.
  typedef HRESULT(STDMETHODCALLTYPE * AddSlot)(void*, LONG);
  typedef HRESULT(STDMETHODCALLTYPE * GetSlot)(void*, LONG*);
  typedef ULONG(STDMETHODCALLTYPE * RefSlot)(void*);
  // The object's first word points at its virtual table. Slots 0 to 2 are IUnknown's, so Add is
  // slot 3 and Get slot 4; reordering ITestCounter's methods breaks these calls.
  void** table = *reinterpret_cast<void***>(counter);
  EXPECT_EQ(reinterpret_cast<AddSlot>(table[3])(counter, 5), S_OK);
  EXPECT_EQ(reinterpret_cast<AddSlot>(table[3])(counter, 2), S_OK);
  LONG value = 0;
  EXPECT_EQ(reinterpret_cast<GetSlot>(table[4])(counter, &value), S_OK);
  EXPECT_EQ(value, 7);
  // Creation leaves one reference, so AddRef answers 2 and Release goes back to 1.
  EXPECT_EQ(reinterpret_cast<RefSlot>(table[1])(counter), 2u);
  EXPECT_EQ(reinterpret_cast<RefSlot>(table[2])(counter), 1u);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IClassFactory* notThere = nullptr;
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
  EXPECT_EQ(notThere, nullptr);
  unknown->Release();

  // The server stays while an object lives, and goes when none does.
  CoFreeUnusedLibraries();
  // The live counter keeps the server's g_objects at 1, so DllCanUnloadNow answers S_FALSE; after
  // the last Release both of its counts are 0 and the module may go.
  EXPECT_NE(GetModuleHandleA("COMTESTSERVER"), nullptr);
  EXPECT_EQ(counter->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA("COMTESTSERVER"), nullptr);
}

// Follows COM's aggregation rules through two separate counts: the outer object's, which the
// counter's interface uses, and the inner IUnknown's, which alone decides when the counter is
// deleted.
TEST_F(ComServer, AnOuterObjectAggregatesTheCounter) {
  // The outer object counts its references and hands out the inner counter's interface.
  struct Outer final : public IUnknown {
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
      }
      // Asks the non-delegating IUnknown. Asking the counter's own interface would come straight
      // back here and recurse without end.
      return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    // Deletes nothing at zero, because the outer object lives on the stack.
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    IUnknown* inner = nullptr;
    ULONG references = 1;
  } outer;

  // An aggregated object must first be asked for IUnknown. The expected code is E_INVALIDARG, not
  // the CLASS_E_NOAGGREGATION that the server's factory gives for the same mistake.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&outer.inner)),
            E_INVALIDARG);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ITestCounter* counter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(outer.references, 2u);  // the inner interface counts on the outer object
  IUnknown* viaCounter = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaCounter)), S_OK);
  EXPECT_EQ(viaCounter, &outer);  // and answers the outer object's identity
  // The outer count went 1, 2 for counter, 3 for viaCounter; this release and the one below bring
  // it back to 1.
  viaCounter->Release();
  counter->Add(3);
  counter->Release();
  EXPECT_EQ(outer.references, 1u);
  // The inner reference is not part of the outer count, so it is released by itself, and this
  // deletes the counter.
  EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(ComServer, FailuresOfTheLookup) {
  ITestCounter* counter = nullptr;
  GUID unknownClass = CLSID_TestCounter;
  // Flipping the lowest bit turns 3F1E2D4C into 3F1E2D4D, an identifier that nobody registered.
  unknownClass.Data1 ^= 1;
  EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), REGDB_E_CLASSNOTREG);
  // The server registered only an InprocServer32 key, so a request for a local server finds no
  // match.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&counter)),
            REGDB_E_CLASSNOTREG);
  Machine::Modules::InjectMissingEntry("COMTESTSERVER", "DllGetClassObject");
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), CO_E_ERRORINDLL);
  Machine::Modules::ClearInjections();
  Machine::Com::ResetForTest();
  // S_OK rather than S_FALSE shows that the reset also dropped the initialisation made by SetUp.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  Machine::Modules::InjectMissingLibrary("COMTESTSERVER");
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), CO_E_DLLNOTFOUND);
  Machine::Modules::ClearInjections();
  EXPECT_EQ(counter, nullptr);

  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated initialisation answers S_FALSE but still counts and needs its own CoUninitialize;
  // the refused change of mode below does not count. One CoUninitialize here therefore leaves one
  // for TearDown.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();

  // Unregistered, the class is gone.
  HMODULE module = LoadLibraryA("COMTESTSERVER.DLL");
  auto unreg = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
  ASSERT_EQ(unreg(), S_OK);
  FreeLibrary(module);
  // COM is still initialised at this point; otherwise the answer would be CO_E_NOTINITIALIZED.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)), REGDB_E_CLASSNOTREG);
}

TEST(TaskMemory, BlocksCarryTheirSizeAndAreCounted) {
  // The count covers the whole process, so the test compares against a baseline instead of zero.
  const size_t before = Machine::Com::OutstandingTaskAllocations();
  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  IMalloc* malloc = nullptr;
  ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
  EXPECT_EQ(malloc->GetSize(p), 16u);
  EXPECT_EQ(malloc->DidAlloc(p), 1);
  // Resizing may move the block but keeps it one allocation, so the count stays at before + 1.
  p = CoTaskMemRealloc(p, 4000);
  EXPECT_EQ(malloc->GetSize(p), 4000u);
  EXPECT_EQ(Machine::Com::OutstandingTaskAllocations(), before + 1);
  malloc->Free(p);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(Machine::Com::OutstandingTaskAllocations(), before);
}

TEST(GuidText, BracesFormBothWays) {
  // The text takes 32 hex digits, 4 hyphens, 2 braces and the terminator: 39 characters. With room
  // for only 38 the function answers 0.
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(CLSID_TestCounter, text, 38), 0);
  ASSERT_EQ(StringFromGUID2(CLSID_TestCounter, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{3F1E2D4C-5B6A-4978-8695-A4B3C2D1E0F9}");
  CLSID parsed{};
  EXPECT_EQ(CLSIDFromString(u"{3f1e2d4c-5b6a-4978-8695-a4b3c2d1e0f9}", &parsed), S_OK);
  EXPECT_EQ(parsed, CLSID_TestCounter);
  // Missing braces, a last digit that is not hexadecimal and text after the closing brace are
  // refused.
  for (const char16_t* bad : {u"3F1E2D4C-5B6A-4978-8695-A4B3C2D1E0F9", u"{3F1E2D4C-5B6A-4978-8695-A4B3C2D1E0FZ}",
                              u"{3F1E2D4C-5B6A-4978-8695-A4B3C2D1E0F9}x", u""})
    EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING);
}

}  // namespace

namespace {

TEST(Automation, StringsAndVariantsOwnWhatTheyHold) {
  BSTR text = SysAllocString(u"Lumo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 4u);
  // Four UTF-16 characters of two bytes each; the terminator is not counted.
  EXPECT_EQ(SysStringByteLen(text), 8u);
  EXPECT_EQ(text[4], 0);
  BSTR counted = SysAllocStringLen(u"ab\0cd", 5);  // a BSTR may hold zeros
  EXPECT_EQ(SysStringLen(counted), 5u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);

  VARIANT a, b;
  VariantInit(&a);
  // VariantCopy clears its destination first, so b must hold a valid type before the copy.
  VariantInit(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
  a.vt = VT_BSTR;
  // The variant now owns the string: VariantClear(&a) frees it, which is why text is not freed
  // separately at the end.
  a.bstrVal = text;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(b.bstrVal, a.bstrVal);  // a copy of its own
  EXPECT_EQ(std::u16string(b.bstrVal), u"Lumo");
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(std::u16string(b.bstrVal), u"Lumo");
  VariantClear(&b);
  SysFreeString(counted);
  SysFreeString(nullptr);
}

}  // namespace
