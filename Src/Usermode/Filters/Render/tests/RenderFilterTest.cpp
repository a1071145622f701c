// The playback filter's own interfaces: made without a board, the output standard, the board
// lock against capture, GetState and seeking that wait bounded and outside the lock, and the
// crossbar of its input pins.
#include <atomic>
#include <thread>

#include "DirectShow/Control.h"
#include "Com/OCIdl.h"
#include "DirectShow/Uuids.h"
#include "Kernel/MachineClock.h"
#include "RenderGraph.h"

namespace RenderFilterTest {
namespace {

using SimBoard::BoardPreset;

// CreateRender is called directly because MakeRender would plug a board when there is none.
// Creation must still succeed; the missing board shows in the empty pin enumeration, the refused
// standard and the absent seeking interface.
TEST_F(RenderGraph, WithoutABoardTheFilterHasNoPinsAndRefusesTheStandard) {
  ASSERT_EQ(CreateRender(&render_), S_OK);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(render_->EnumPins(&pins), S_OK);
  IPin* pin = nullptr;
  EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
  pins->Release();
  EXPECT_EQ(RenderAs<IAMAnalogVideoEncoder>()->put_TVFormat(AnalogVideo_PAL_B), E_UNEXPECTED);
  IMediaSeeking* seeking = nullptr;
  EXPECT_EQ(render_->QueryInterface(IID_PPV_ARGS(&seeking)), E_NOINTERFACE);
}

TEST_F(RenderGraph, ThePinsAndWhatTheInternalObjectsAre) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  PIN_INFO info{};
  const char16_t* names[] = {u"Video Input", u"Audio Input", u"Video Preview"};
  const PIN_DIRECTION dirs[] = {PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT};
  auto* options = RenderAs<ILumoRenderOptions>();
  for (int i = 0; i < 3; ++i) {
    IPin* pin = RenderPin(i);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), names[i]);
    EXPECT_EQ(info.dir, dirs[i]);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    IPin* found = nullptr;
    EXPECT_EQ(render_->FindPin(id, &found), S_OK);
    // Pointer equality: FindPin must resolve the id from QueryId to the very pin the enumerator
    // handed out.
    EXPECT_EQ(found, pin);
    if (found) found->Release();
    CoTaskMemFree(id);
    // QueryPinInfo adds a reference to the owning filter, so each round gives it back; otherwise
    // the filter would outlive TearDown.
    if (info.pFilter) info.pFilter->Release();
    void* object = nullptr;
    // Internal objects are numbered from 1 while the pins count from 0, so the loop asks for
    // objects 1 to 3, and 4 is the first number past the end.
    EXPECT_EQ(options->GetInternalObject(static_cast<DWORD>(i + 1), &object), S_OK);
    EXPECT_NE(object, nullptr);
  }
  void* object = nullptr;
  EXPECT_EQ(options->GetInternalObject(4, &object), E_FAIL);
  EXPECT_EQ(options->GetInternalObject(0, nullptr), E_POINTER);
  CAUUID pages{};
  ASSERT_EQ(RenderAs<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_LumoRenderPage);
  // GetPages allocates the array with the COM task allocator and leaves it to the caller to free.
  CoTaskMemFree(pages.pElems);
}

TEST_F(RenderGraph, TheOutputStandardChangesOnlyWhenStoppedAndAsTheDriverTakesIt) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  // Drops the controls sent while the filter was being made, so that the counts below cover
  // put_TVFormat alone.
  auto* encoder = RenderAs<IAMAnalogVideoEncoder>();
  TakeSent();
  // PAL is where the output starts: nothing to send.
  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  EXPECT_TRUE(TakeSent(IOCTL_LUMO_SET_PARAMS).empty());

  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_NTSC_M), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params().VideoOutStandard, LUMO_STD_NTSC);
  EXPECT_EQ(sent[0].Params().VideoOutMask, LUMO_MASK_VIDEO_OUT);
  EXPECT_EQ(sent[0].Params().CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(sent[0].Params().OverlayMask, 0u);
  LONG format = 0;
  EXPECT_EQ(encoder->get_TVFormat(&format), S_OK);
  EXPECT_EQ(format, AnalogVideo_NTSC_M);
  // The preview's frame period follows.
  AM_MEDIA_TYPE* mt = nullptr;
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(RenderPin(2)->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  held_.push_back(config);
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  // In 100 ns units an NTSC frame lasts 10,000,000 * 1001 / 30000 = 333,666.7, rounded to 333667.
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, 333667);
  DeleteMediaType(mt);

  // The value must name a single offered standard: two flags together are refused although NTSC_M
  // alone was taken above, and PAL_G is refused although PAL_B is accepted.
  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J), E_UNEXPECTED);
  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_PAL_G), E_UNEXPECTED);
  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_SECAM_B), E_UNEXPECTED) << "no SECAM through the ADV7176";
  EXPECT_EQ(encoder->get_TVFormat(nullptr), E_POINTER);
  LONG available = 0;
  EXPECT_EQ(encoder->get_AvailableTVFormats(&available), S_OK);
  // A mask of AnalogVideo flags that agrees with the calls above: the bits of PAL_B and NTSC_M are
  // in it, those of PAL_G and SECAM_B are not.
  EXPECT_EQ(available, 0x0E15);

  ASSERT_EQ(render_->Pause(), S_OK);
  // PAL_60 is in the available mask, so it is the paused state that refuses it, with E_FAIL
  // instead of the E_UNEXPECTED given for a standard not offered.
  EXPECT_EQ(encoder->put_TVFormat(AnalogVideo_PAL_60), E_FAIL);
  ASSERT_EQ(render_->Stop(), S_OK);
}

// The preset takes effect because no board is plugged yet. The expected mask is that of the
// default board plus the SECAM_B flag: 0x0E15 | 0x1000 = 0x1E15.
TEST_F(RenderGraph, WithoutAnEncoderBitSecamIsOffered) {
  ASSERT_NO_FATAL_FAILURE(MakeRender(BoardPreset::TarnPlusMse));
  LONG available = 0;
  EXPECT_EQ(RenderAs<IAMAnalogVideoEncoder>()->get_AvailableTVFormats(&available), S_OK);
  EXPECT_EQ(available, 0x0E15 | AnalogVideo_SECAM_B);
}

// Tried in both directions: the filter that pauses first holds the board, the other one's Pause
// fails and must leave it in State_Stopped, and Stop gives the board up again.
TEST_F(RenderGraph, PlaybackAndCaptureKeepEachOtherOffTheBoard) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_NO_FATAL_FAILURE(MakeFilter());  // the capture filter on the same board
  ASSERT_EQ(render_->Pause(), S_OK);
  EXPECT_TRUE(FAILED(filter_->Pause()));
  // Starts as State_Running, so that finding State_Stopped shows GetState wrote it.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(render_->Stop(), S_OK);

  ASSERT_EQ(filter_->Pause(), S_OK);
  EXPECT_TRUE(FAILED(render_->Pause()));
  EXPECT_EQ(render_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_EQ(filter_->Stop(), S_OK);
  // The same call that failed while capture was paused now succeeds, so neither the refused
  // attempt nor the stopped capture filter still holds the board.
  EXPECT_EQ(render_->Pause(), S_OK);
  ASSERT_EQ(render_->Stop(), S_OK);
}

// Nothing is connected to the filter, so no frame can complete the pause and GetState has to use
// up its whole 1000 ms. A second thread makes that call, leaving this one free to try the filter's
// lock meanwhile.
TEST_F(RenderGraph, GetStateWaitsBoundedWithoutHoldingTheFilter) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_EQ(render_->Pause(), S_OK);
  std::atomic<bool> done{false};
  HRESULT answer = E_FAIL;
  std::thread waiter = Machine::StartThread([&] {
    FILTER_STATE state;
    answer = render_->GetState(1000, &state);
    done = true;
  });
  // 50 ms is enough for the waiter to enter GetState and far short of its 1000 ms bound, so the
  // calls below fall in the middle of the wait.
  Sleep(50);
  // The filter's lock is free while GetState waits: its pins can be found.
  IPin* pin = nullptr;
  EXPECT_EQ(render_->FindPin(u"Video Preview", &pin), S_OK);
  if (pin) pin->Release();
  EXPECT_FALSE(done);
  // Waits on the machine clock, so that the waiter's bound can pass.
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 2000));
  waiter.join();
  // Read after the join, so the plain HRESULT needs no lock of its own.
  EXPECT_EQ(answer, VFW_S_STATE_INTERMEDIATE);
  ASSERT_EQ(render_->Stop(), S_OK);
}

TEST_F(RenderGraph, AnEndedStreamCountsAsCuedAndASeekWithNoFrameWaitsBounded) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_NO_FATAL_FAILURE(BuildPlayGraph({}));  // a source with no frames: only the end
  ASSERT_EQ(playControl_->Pause(), S_OK);
  OAFilterState state = State_Stopped;
  // S_OK and not VFW_S_STATE_INTERMEDIATE: the end of the stream completes the pause although no
  // frame ever arrived.
  EXPECT_EQ(playControl_->GetState(1000, &state), S_OK);
  ASSERT_EQ(playControl_->Stop(), S_OK);

  // Paused with nothing upstream: the seek waits its bound, then finds no peer.
  IPin* upstream = nullptr;
  // The peer is fetched first, since the input pin can no longer name it once disconnected. The
  // graph's Disconnect breaks one side only, hence one call for each pin.
  ASSERT_EQ(RenderPin(0)->ConnectedTo(&upstream), S_OK);
  ASSERT_EQ(playGraph_->Disconnect(upstream), S_OK);
  ASSERT_EQ(playGraph_->Disconnect(RenderPin(0)), S_OK);
  upstream->Release();
  ASSERT_EQ(render_->Pause(), S_OK);
  LONGLONG to = 0;
  EXPECT_EQ(RenderAs<IMediaSeeking>()->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                                     AM_SEEKING_NoPositioning),
            VFW_E_NOT_CONNECTED);
  ASSERT_EQ(render_->Stop(), S_OK);
}

TEST_F(RenderGraph, TheVideoPinTakesMjpgByCompressionAndTheAudioPinTakesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  VIDEOINFOHEADER vih;
  AM_MEDIA_TYPE mt = MjpgType(384, 288, &vih);
  mt.subtype = MEDIASUBTYPE_YUY2;  // the subtype is not looked at
  EXPECT_EQ(RenderPin(0)->QueryAccept(&mt), S_OK);
  EXPECT_EQ(RenderPin(1)->QueryAccept(&mt), S_FALSE);
  // The type's format block is this local header, so editing it changes what the next QueryAccept
  // sees.
  vih.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  EXPECT_EQ(RenderPin(0)->QueryAccept(&mt), S_FALSE);
  vih.bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  // The bitmap header starts 48 bytes into VIDEOINFOHEADER, and this block claims only 40. The
  // compression was put back to MJPG first, so the length alone causes the refusal.
  mt.cbFormat = sizeof(BITMAPINFOHEADER);  // too short to hold the header where it belongs
  EXPECT_EQ(RenderPin(0)->QueryAccept(&mt), S_FALSE);
}

struct CrossbarCase {
  const char* name;
  BoardPreset preset;
  LONG outputs, inputs;
};
class Crossbar : public RenderGraph, public ::testing::WithParamInterface<CrossbarCase> {};

// Both input pins expose the crossbar and must answer alike. Only the pin counts differ between
// the boards; the routing and pin info answers are expected to be the same on each.
TEST_P(Crossbar, CountsRoutesAndPinInfo) {
  ASSERT_NO_FATAL_FAILURE(MakeRender(GetParam().preset));
  for (int n = 0; n < 2; ++n) {
    IAMCrossbar* crossbar = nullptr;
    ASSERT_EQ(RenderPin(n)->QueryInterface(IID_PPV_ARGS(&crossbar)), S_OK);
    held_.push_back(crossbar);
    LONG outputs = 0, inputs = 0;
    EXPECT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
    EXPECT_EQ(outputs, GetParam().outputs);
    EXPECT_EQ(inputs, GetParam().inputs);
    EXPECT_EQ(crossbar->CanRoute(1, 0), S_OK);
    // S_FALSE is for pins that exist but do not go together, here the audio line output and input
    // 0; Route then fails for the same pair.
    EXPECT_EQ(crossbar->CanRoute(2, 0), S_FALSE);
    EXPECT_EQ(crossbar->CanRoute(2, 1), S_OK);
    // Input index 2 is past the end on both boards, which have two inputs and one, so this is an
    // error and not a plain no.
    EXPECT_EQ(crossbar->CanRoute(0, 2), E_UNEXPECTED);
    EXPECT_EQ(crossbar->Route(2, 0), E_FAIL);
    // Starts at -1 so that the 0 expected for the first output must have been written by the call.
    LONG related = -1, type = 0;
    EXPECT_EQ(crossbar->get_CrossbarPinInfo(FALSE, 1, &related, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Video_SVideo);
    EXPECT_EQ(related, 0);
    EXPECT_EQ(crossbar->get_CrossbarPinInfo(FALSE, 2, &related, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Audio_Line);
    EXPECT_EQ(related, 1);
    EXPECT_EQ(crossbar->get_CrossbarPinInfo(TRUE, 1, &related, &type), S_OK);
    EXPECT_EQ(type, PhysConn_Audio_AudioDecoder);
    EXPECT_EQ(crossbar->get_CrossbarPinInfo(FALSE, 3, &related, &type), E_FAIL);
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, Crossbar,
                         ::testing::Values(CrossbarCase{"Audio", BoardPreset::TarnPlus, 3, 2},
                                           CrossbarCase{"NoAudio", BoardPreset::VelaPlus, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Input 0 starts out on output 0. Moving it to output 1 sends one control carrying the output's
// index, and asking for the same route again succeeds without another.
TEST_F(RenderGraph, RoutingToTheOutputInForceSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  IAMCrossbar* crossbar = nullptr;
  ASSERT_EQ(RenderPin(0)->QueryInterface(IID_PPV_ARGS(&crossbar)), S_OK);
  held_.push_back(crossbar);
  TakeSent();
  LONG input = -1;
  EXPECT_EQ(crossbar->get_IsRoutedTo(0, &input), S_OK);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(crossbar->get_IsRoutedTo(1, &input), E_FAIL);
  ASSERT_EQ(crossbar->Route(1, 0), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params().VideoOutSelect, 1u);
  EXPECT_EQ(crossbar->get_IsRoutedTo(1, &input), S_OK);
  EXPECT_EQ(crossbar->Route(1, 0), S_OK);
  // TakeSent already removed the first route's control, so anything found here would come from the
  // repeated call.
  EXPECT_TRUE(TakeSent(IOCTL_LUMO_SET_PARAMS).empty());
}

}  // namespace
}  // namespace RenderFilterTest
