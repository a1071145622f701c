/*
 * Drives the capture filter through COM on behalf of the tests. MakeFilter plugs a board and
 * fetches the filter and its pin; BuildGraph needs both, and joins them to a recording sink. From
 * then on the sink's callback raises received_, which WaitForSamples polls, while an observer logs
 * I/O controls into sent_ under sentLock_ until TakeSent collects them. TearDown stops the graph
 * before it releases the interfaces.
 */
#include "CaptureGraph.h"

#include "DirectShow/Uuids.h"
#include "Kernel/IoWorkItem.h"
#include "User/DeviceIo.h"

namespace CaptureFilterTest {

HRESULT RegisterModule(const char* name) {
  HMODULE module = LoadLibraryA(name);
  if (!module) return E_FAIL;
  auto reg = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  const HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

void CaptureGraph::SetUp() {
  PluggedBoards::SetUp();
  UserDevices::SetControlObserver([this](DWORD code, const void* in, DWORD size) {
    std::lock_guard<std::mutex> hold(sentLock_);
    const auto* bytes = static_cast<const BYTE*>(in);
    sent_.push_back({code, bytes ? std::vector<BYTE>(bytes, bytes + size) : std::vector<BYTE>()});
  });
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(RegisterModule("QUARTZ.DLL"), S_OK);
  ASSERT_EQ(RegisterModule(kModule), S_OK);
}

void CaptureGraph::TearDown() {
  // The members still null after a test that ended early are skipped here and by SafeRelease, so a
  // partial setup can be torn down too.
  if (control_) control_->Stop();
  for (IUnknown*& p : held_) SafeRelease(p);
  SafeRelease(control_);
  SafeRelease(graph_);
  SafeRelease(pin_);
  SafeRelease(sink_);
  SafeRelease(filter_);
  CoUninitialize();
  Machine::Com::ResetForTest();
  // The observer captures this, so it has to be gone before the fixture is destroyed.
  UserDevices::SetControlObserver({});
  Machine::Io::DrainWorkItems();  // the driver saves settings from work items
  PluggedBoards::TearDown();
}

HRESULT CaptureGraph::CreateFilter(IBaseFilter** filter) {
  *filter = nullptr;
  return CoCreateInstance(CLSID_LumoCaptureFilter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(filter));
}

void CaptureGraph::MakeFilter(SimBoard::BoardPreset preset) {
  board_ = &Plug(preset);
  ASSERT_EQ(CreateFilter(&filter_), S_OK);
  ASSERT_EQ(filter_->FindPin(u"1", &pin_), S_OK);
}

void CaptureGraph::BuildGraph() {
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&control_)), S_OK);
  sink_ = new LumoTesting::RecordingSink(MEDIATYPE_Video);
  sink_->AddRef();
  sink_->OnReceive([this] { ++received_; });
  ASSERT_EQ(graph_->AddFilter(filter_, u"Capture"), S_OK);
  ASSERT_EQ(graph_->AddFilter(sink_, u"Sink"), S_OK);
  ASSERT_EQ(graph_->Connect(pin_, sink_->InputPin()), S_OK);
}

bool CaptureGraph::WaitForSamples(size_t count, DWORD limitMs) {
  constexpr DWORD kStepMs = 20;
  for (DWORD waited = 0; waited < limitMs; waited += kStepMs) {
    if (received_ >= count) return true;
    Sleep(kStepMs);
  }
  // Looks once more for a sample that came during the last sleep. A limit of 50 ms sleeps three
  // times, 60 ms in all.
  return received_ >= count;
}

std::vector<SentControl> CaptureGraph::TakeSent(DWORD code) {
  std::lock_guard<std::mutex> hold(sentLock_);
  std::vector<SentControl> taken;
  for (SentControl& s : sent_)
    if (code == 0 || s.code == code) taken.push_back(std::move(s));
  // Controls of other codes are dropped too, so a later call cannot find them.
  sent_.clear();
  return taken;
}

// The result points into the caller's vih, which must outlive it, and so must not be passed to
// DeleteMediaType. The frame time is PAL's whatever the size.
AM_MEDIA_TYPE CaptureGraph::MjpgType(LONG width, LONG height, VIDEOINFOHEADER* vih) {
  *vih = VIDEOINFOHEADER{};
  vih->AvgTimePerFrame = kPalFrame;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_MJPG;
  mt.formattype = FORMAT_VideoInfo;
  mt.cbFormat = sizeof(*vih);
  mt.pbFormat = reinterpret_cast<BYTE*>(vih);
  return mt;
}

}  // namespace CaptureFilterTest
