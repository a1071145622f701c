// The playback filter as applications meet it: registered from its module and made by CLSID
// through COM on a board the Plug and Play manager started, fed in a graph by a source of
// frames that the capture filter captured from the same board.
#pragma once

#include "CaptureGraph.h"
#include "JpegFrameSource.h"
#include "LumoRenderOptions.h"

namespace RenderFilterTest {

using CaptureFilterTest::SafeRelease;
using CaptureFilterTest::SentControl;
using CaptureFilterTest::kPalFrame;

inline constexpr LONG kCaptureWidth = 768, kCaptureHeight = 576;

class RenderGraph : public CaptureFilterTest::CaptureGraph {
 protected:
  static constexpr const char* kRenderModule = "LumoMjpgRender.dll";

  void SetUp() override;
  void TearDown() override;

  // `count` frames captured through the capture filter on the board plugged (first), the
  // capture graph gone again.
  std::vector<std::vector<BYTE>> CaptureFrames(size_t count, SimBoard::BoardPreset preset = SimBoard::BoardPreset::TarnPlus);
  HRESULT CreateRender(IBaseFilter** filter);
  // The fixture's playback filter, on the board plugged first (plugging one when there is none).
  void MakeRender(SimBoard::BoardPreset preset = SimBoard::BoardPreset::TarnPlus);
  // The frames' source connected to the video input pin in a graph.
  void BuildPlayGraph(std::vector<std::vector<BYTE>> frames, LONG width = kCaptureWidth,
                      LONG height = kCaptureHeight);
  // The preview pin connected to a recording sink that takes samples as they come.
  void ConnectPreview(const GUID& subtype);
  // Waits on the machine clock until `done` holds; false after `limitMs`.
  template <class Done>
  static bool WaitUntil(Done done, DWORD limitMs) {
    constexpr DWORD kStepMs = 10;
    for (DWORD waited = 0; waited < limitMs; waited += kStepMs) {
      if (done()) return true;
      Sleep(kStepMs);
    }
    return done();
  }
  // The field numbers the board's output showed, one per output field (-1 for no picture).
  std::vector<long> OutputNumbers();

  template <class Interface>
  Interface* RenderAs() {
    Interface* p = nullptr;
    EXPECT_EQ(render_->QueryInterface(IID_PPV_ARGS(&p)), S_OK);
    held_.push_back(p);
    return p;
  }
  IPin* RenderPin(int n);

  IBaseFilter* render_ = nullptr;
  JpegFrameSource* source_ = nullptr;
  LumoTesting::RecordingSink* previewSink_ = nullptr;
  IGraphBuilder* playGraph_ = nullptr;
  IMediaControl* playControl_ = nullptr;
  IMediaEvent* playEvents_ = nullptr;
};

// The field numbers the test picture of each JPEG field of a captured sample carries.
std::vector<long> FieldNumbersOf(const std::vector<BYTE>& sample);

}  // namespace RenderFilterTest
