// Automation through CCmdTarget's IDispatch and COleObjectFactory: names, DISPIDs, argument
// conversion, properties with change handlers, creation, registration and the unload answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Com/OleAuto.h"
#include "Mfc/AfxDisp.h"
#include "Testing/RegistrySandbox.h"
#include "User/Registry.h"

namespace {

// Drives a small automation object the way a client would, through GetIDsOfNames and Invoke, and
// checks what reached it. CRecorder stores the arguments its methods receive, and the fixture
// keeps both the object and its IDispatch so that a test can call through one and inspect the
// other. The last test goes through registration, the class factory and the unload answer instead,
// relying on the recorder to hold the application lock from its constructor to its destructor.
class CRecorder : public CCmdTarget {
  DECLARE_DYNCREATE(CRecorder)
 public:
  CRecorder() {
    EnableAutomation();
    AfxOleLockApp();
  }
  ~CRecorder() override { AfxOleUnlockApp(); }

  LONG m_lLevel = 5;
  int m_nLevelChanges = 0;
  std::vector<LONG> m_args;
  std::string m_text;
  void* m_raw = nullptr;

 protected:
  void OnLevelChanged() { ++m_nLevelChanges; }
  LONG Add(LONG a, LONG b) {
    m_args = {a, b};
    return a - b;  // not symmetric, so the argument order shows
  }
  LONG Fill(LONG* out) {
    *out = 77;
    return 0;
  }
  LONG Name(LPCSTR text) {
    m_text = text;
    return static_cast<LONG>(m_text.size());
  }
  LONG Raw(LPUNKNOWN address) {
    m_raw = address;
    return 0;
  }
  LONG Nothing() { return -2; }
  // Twice has no storage of its own. Writing it changes m_lLevel directly, without OnLevelChanged,
  // so m_nLevelChanges stays put.
  LONG GetTwice() { return 2 * m_lLevel; }
  void SetTwice(LONG value) { m_lLevel = value / 2; }
  DECLARE_DISPATCH_MAP()
};

// The order of entries in the map below fixes the DISPIDs the tests expect: Level is 1, Add 2,
// Fill 3, Name 4, Raw 5, Nothing 6 and Twice 7. An entry inserted before the end shifts those
// after it.
IMPLEMENT_DYNCREATE(CRecorder, CCmdTarget)

BEGIN_DISPATCH_MAP(CRecorder, CCmdTarget)
DISP_PROPERTY_NOTIFY(CRecorder, "Level", m_lLevel, OnLevelChanged, VT_I4)
DISP_FUNCTION(CRecorder, "Add", Add, VT_I4, VTS_I4 VTS_I4)
DISP_FUNCTION(CRecorder, "Fill", Fill, VT_I4, VTS_PI4)
DISP_FUNCTION(CRecorder, "Name", Name, VT_I4, VTS_BSTR)
DISP_FUNCTION(CRecorder, "Raw", Raw, VT_I4, VTS_UNKNOWN)
DISP_FUNCTION(CRecorder, "Nothing", Nothing, VT_I4, VTS_NONE)
DISP_PROPERTY_EX(CRecorder, "Twice", GetTwice, SetTwice, VT_I4)
END_DISPATCH_MAP()

constexpr CLSID kClsid = {0x1E0C93A2, 0x52F1, 0x4B7D, {0x9A, 0x11, 0x30, 0x44, 0x5D, 0x21, 0x0B, 0x7E}};

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* obj = new CRecorder;
    recorder_ = obj;
    // FALSE adds no reference, so the fixture owns the one the object was created with, and the
    // single Release in TearDown destroys the recorder.
    disp_ = obj->GetIDispatch(FALSE);
  }
  void TearDown() override { disp_->Release(); }

  // Ignores the HRESULT: an unknown name shows up as DISPID_UNKNOWN.
  DISPID Id(const char16_t* name) {
    auto* text = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    disp_->GetIDsOfNames(IID_NULL, &text, 1, 0, &id);
    return id;
  }
  // The caller lists args in rgvarg order, the method's last parameter first.
  HRESULT Call(const char16_t* name, std::vector<VARIANT> args, VARIANT* result, UINT* argErr = nullptr) {
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return disp_->Invoke(Id(name), IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, argErr);
  }

  CRecorder* recorder_ = nullptr;
  IDispatch* disp_ = nullptr;
};

TEST_F(Automation, NamesAreFoundCaseInsensitivelyWithDispidsInMapOrder) {
  EXPECT_EQ(Id(u"Level"), 1);
  EXPECT_EQ(Id(u"add"), 2);
  EXPECT_EQ(Id(u"FILL"), 3);
  EXPECT_EQ(Id(u"nOTHING"), 6);
  auto* text = const_cast<LPOLESTR>(u"Missing");
  DISPID id = 0;
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // Starts at a nonzero value so that the check proves the call wrote the zero.
  UINT count = 9;
  EXPECT_EQ(disp_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Automation, MethodArgumentsArriveLastFirstAndNumbersAreCoerced) {
  VARIANT result;
  VariantInit(&result);
  // rgvarg holds the last argument first: Add(10, 3).
  ASSERT_EQ(Call(u"Add", {I4(3), I4(10)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7);

  VARIANT small;
  VariantInit(&small);
  small.vt = VT_I2;
  small.iVal = -4;
  VARIANT real;
  VariantInit(&real);
  real.vt = VT_R8;
  real.dblVal = 2.5;  // rounds to even
  ASSERT_EQ(Call(u"Add", {small, real}, &result), S_OK);
  // real came second in rgvarg and is therefore the first parameter: 2.5 arrives as 2, and the
  // VT_I2 value keeps its sign.
  EXPECT_EQ(recorder_->m_args, (std::vector<LONG>{2, -4}));

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"12");
  ASSERT_EQ(Call(u"Add", {I4(0), text}, &result), S_OK);
  EXPECT_EQ(result.lVal, 12);
  SysFreeString(text.bstrVal);
  text.bstrVal = SysAllocString(u"12x");
  UINT argErr = 99;
  EXPECT_EQ(Call(u"Add", {I4(0), text}, &result, &argErr), DISP_E_TYPEMISMATCH);
  // The bad text is Add's first parameter, which sits at index 1 of rgvarg.
  EXPECT_EQ(argErr, 1u);
  SysFreeString(text.bstrVal);

  EXPECT_EQ(Call(u"Add", {I4(1)}, &result), DISP_E_BADPARAMCOUNT);
}

TEST_F(Automation, ByReferenceUnknownAndStringArgumentsPassAsTheyAre) {
  VARIANT result;
  VariantInit(&result);
  LONG out = 0;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &out;
  ASSERT_EQ(Call(u"Fill", {ref}, &result), S_OK);
  EXPECT_EQ(out, 77);
  // A plain VT_I4 where a reference is wanted is not coerced.
  EXPECT_EQ(Call(u"Fill", {I4(5)}, &result), DISP_E_TYPEMISMATCH);

  // These bytes are no COM object. The test works because InvokeMethod passes the address on
  // without calling AddRef or anything else through it; for the same reason raw must not go to
  // VariantClear, which would call Release.
  BYTE block[16];
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_UNKNOWN;
  raw.punkVal = reinterpret_cast<IUnknown*>(block);
  ASSERT_EQ(Call(u"Raw", {raw}, &result), S_OK);
  EXPECT_EQ(recorder_->m_raw, block);

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"C:\\clip.avi");
  ASSERT_EQ(Call(u"Name", {text}, &result), S_OK);
  EXPECT_EQ(recorder_->m_text, "C:\\clip.avi");
  EXPECT_EQ(result.lVal, 11);
  SysFreeString(text.bstrVal);
  EXPECT_EQ(Call(u"Name", {I4(4)}, &result), DISP_E_TYPEMISMATCH);

  ASSERT_EQ(Call(u"Nothing", {}, &result), S_OK);
  // A negative result shows that the sign survives the trip through the VARIANT.
  EXPECT_EQ(result.lVal, -2);
}

TEST_F(Automation, PropertyWritesStoreThenRunTheHandlerAndReadsReturnTheValue) {
  VARIANT value = I4(42);
  // A property write must name its one argument DISPID_PROPERTYPUT, which is why put carries this
  // array while an ordinary method call passes none.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(disp_->Invoke(Id(u"level"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(recorder_->m_lLevel, 42);
  EXPECT_EQ(recorder_->m_nLevelChanges, 1);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(disp_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);

  // A property of two members goes through them both ways.
  ASSERT_EQ(disp_->Invoke(Id(u"Twice"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  // Twice the 42 written above through Level.
  EXPECT_EQ(result.lVal, 84);
  VARIANT ten = I4(10);
  DISPPARAMS putTen{&ten, &named, 1, 1};
  ASSERT_EQ(disp_->Invoke(Id(u"Twice"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &putTen, nullptr, nullptr, nullptr), S_OK);
  // SetTwice halves the 10.
  EXPECT_EQ(recorder_->m_lLevel, 5);

  // A write without the named property argument is refused and changes nothing.
  DISPPARAMS unnamed{&value, nullptr, 1, 0};
  EXPECT_NE(disp_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, nullptr), S_OK);
  // Still 1 from the first write: Twice does not run the handler, and the refused write never got
  // that far.
  EXPECT_EQ(recorder_->m_nLevelChanges, 1);
  // 99 decodes to the object's own map at index 98, beyond its seven entries.
  EXPECT_EQ(disp_->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST(OleObjectFactory, CreatesByProgIdRegistersAndHoldsTheModuleWhileObjectsLive) {
  LumoTesting::RegistrySandbox registry;
  AFX_MODULE_STATE state;
  // A separate state gives the test its own object count and factory list. It must be declared
  // before the factory, whose destructor unlinks itself from this state's list.
  AFX_MANAGE_STATE(&state);
  COleObjectFactory factory(kClsid, RUNTIME_CLASS(CRecorder), FALSE, "Lumo.Recorder");
  ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(TRUE));

  CLSID found{};
  ASSERT_EQ(CLSIDFromProgID(u"Lumo.Recorder", &found), S_OK);
  EXPECT_EQ(found, kClsid);
  EXPECT_EQ(CLSIDFromProgID(u"Lumo.Nobody", &found), REGDB_E_CLASSNOTREG);

  IClassFactory* cf = nullptr;
  ASSERT_EQ(AfxDllGetClassObject(found, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  // Nothing has been created yet; the reference in cf alone raises the factory's lock count.
  EXPECT_EQ(AfxDllCanUnloadNow(), S_FALSE);  // the class object is held
  IDispatch* disp = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  // From here the recorder's own application lock is all that keeps the module loaded.
  cf->Release();
  EXPECT_EQ(AfxDllCanUnloadNow(), S_FALSE);  // an object lives
  disp->Release();
  // The Release above was the last one, so the recorder's destructor has already given back its
  // lock.
  EXPECT_EQ(AfxDllCanUnloadNow(), S_OK);

  ASSERT_TRUE(COleObjectFactory::UpdateRegistryAll(FALSE));
  HKEY key = nullptr;
  // Removal must take the ProgID key and the class key along with their subkeys.
  EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Lumo.Recorder", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(kClsid)).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

}  // namespace
