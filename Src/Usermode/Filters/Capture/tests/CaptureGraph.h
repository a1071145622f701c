// The capture filter as applications meet it: registered from its module, made by CLSID
// through COM on a board the Plug and Play manager started, and run in a graph with the
// recording sink. Every I/O control the machine sends is kept for the tests to read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "DirectShow/AmVideo.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/Control.h"
#include "LumoCaptureOptions.h"
#include "PluggedBoards.h"
#include "Testing/RecordingSink.h"

namespace CaptureFilterTest {

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

struct SentControl {
  DWORD code;
  std::vector<BYTE> input;
  // The parameter block of a parameter request.
  const LumoModeParams& Params() const { return *reinterpret_cast<const LumoModeParams*>(input.data()); }
};

// Loads a module by name and runs its DllRegisterServer.
HRESULT RegisterModule(const char* name);

inline constexpr REFERENCE_TIME kPalFrame = 400000;
inline constexpr REFERENCE_TIME kNtscFrame = 333667;

class CaptureGraph : public BoardAccessTest::PluggedBoards {
 protected:
  static constexpr const char* kModule = "LumoMjpgCapture.dll";

  void SetUp() override;
  void TearDown() override;

  // The filter made through COM (with a reference for the fixture), or the creation result.
  HRESULT CreateFilter(IBaseFilter** filter);
  // The fixture's filter on the board plugged first.
  void MakeFilter(SimBoard::BoardPreset preset = SimBoard::BoardPreset::TarnPlus);
  // The filter's capture pin connected to a recording sink in a graph.
  void BuildGraph();
  // Waits (on the machine clock) until the sink holds `count` samples; false after `limitMs`.
  bool WaitForSamples(size_t count, DWORD limitMs);

  template <class Interface>
  Interface* FilterAs() {
    Interface* p = nullptr;
    EXPECT_EQ(filter_->QueryInterface(IID_PPV_ARGS(&p)), S_OK);
    held_.push_back(p);
    return p;
  }
  template <class Interface>
  Interface* PinAs() {
    Interface* p = nullptr;
    EXPECT_EQ(pin_->QueryInterface(IID_PPV_ARGS(&p)), S_OK);
    held_.push_back(p);
    return p;
  }

  // I/O controls sent since the last call, of one code or of all.
  std::vector<SentControl> TakeSent(DWORD code = 0);
  // An MJPG media type of the given picture size.
  static AM_MEDIA_TYPE MjpgType(LONG width, LONG height, VIDEOINFOHEADER* vih);

  BoardAccessTest::PluggedBoard* board_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  IPin* pin_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  LumoTesting::RecordingSink* sink_ = nullptr;
  std::atomic<size_t> received_{0};
  std::vector<IUnknown*> held_;  // released when the test ends

 private:
  std::mutex sentLock_;
  std::vector<SentControl> sent_;
};

}  // namespace CaptureFilterTest
