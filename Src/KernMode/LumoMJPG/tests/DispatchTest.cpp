/*
 * Sends opens, closes and device-control requests through the driver's dispatch routines on a
 * simulated board, then checks the status, the byte count and the fields of the board extension.
 * No test starts a real stream: Mode, RunState, HardwareRunning and the buffer tables are written
 * by hand to put the board in the state a request is to meet. In the tests after the first, such
 * state is set after the open, because the first open puts the mode machine back to idle. Each
 * device is built fresh, so nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "DriverDevice.h"
#include "Testing/RegistrySandbox.h"
#include "registry.h"

namespace {

using DriverTest::Answer;
using DriverTest::Block;
using DriverTest::DriverDevice;

// Leftovers of an earlier session are planted before the first open, so that the idle values read
// back prove a reset and not just a fresh board.
TEST(Dispatch, TheFirstOpenResetsTheModeMachineAndEveryOpenForgetsTheSettingsAwareClient) {
  DriverDevice d;
  BoardExtension* b = d.Board();
  b->Mode = LUMO_MODE_CAPTURE;
  b->RunState = LUMO_RUN_RUNNING;
  b->Audio.State = LUMO_AUDIO_RUNNING;
  b->CountingHeld = 1;
  FILE_OBJECT a{}, c{};
  ASSERT_EQ(d.Open(&a), STATUS_SUCCESS);
  LumoDriverInfo info{};
  info.Size = LUMO_DRIVER_INFO_SIZE;
  const Answer answer = d.Control(&a, IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, sizeof info);
  EXPECT_EQ(answer.Status, STATUS_SUCCESS);
  EXPECT_EQ(answer.Information, LUMO_DRIVER_INFO_SIZE);
  EXPECT_EQ(info.Mode, LUMO_MODE_NONE);
  EXPECT_EQ(info.RunState, LUMO_RUN_NONE);
  EXPECT_EQ(info.AudioState, LUMO_AUDIO_NONE);
  EXPECT_EQ(info.OpenCount, 1u);
  EXPECT_EQ(b->CountingHeld, 0u);
  // The driver-info request is what sets this flag. The next open clears it again, whichever
  // client opens, so a client has to announce itself after that open.
  EXPECT_EQ(b->SettingsAware, 1u);
  // Planted again: if the second open also ran the reset, the mode would read LUMO_MODE_NONE
  // below.
  b->Mode = LUMO_MODE_CAPTURE;
  ASSERT_EQ(d.Open(&c), STATUS_SUCCESS);
  EXPECT_EQ(b->SettingsAware, 0u);
  EXPECT_EQ(b->Mode, LUMO_MODE_CAPTURE);  // not the first open
  EXPECT_EQ(b->OpenCount, 2);
}

// Each row is one request against a fresh, opened board. Neighbouring rows often differ in a
// single point, which shows which check gave the status.
TEST(Dispatch, RequestsAreCheckedAgainstSizesMasksModeAndRunState) {
  struct Case {
    const char* name;
    // Null when the fresh board and the default block already make the case. Runs after the open,
    // which would otherwise wipe the mode and run state it sets.
    std::function<void(BoardExtension*, LumoModeParams*)> setUp;
    ULONG code;
    // Only the lengths the request claims; the buffer is the same full block in each row. They
    // also show the order of checks: the retired code with 44 bytes of output gets
    // STATUS_NOT_SUPPORTED, but with 40 it fails on size first.
    ULONG in, out;
    NTSTATUS status;
  } cases[] = {
      {"never accepted", nullptr, DISPATCH_CODE_REFUSED_1, 0, 0, STATUS_INVALID_PARAMETER},
      {"unknown code", nullptr, 0xFFFF2FF8, 0, 0, STATUS_NOT_SUPPORTED},
      {"retired code, full block", nullptr, DISPATCH_CODE_UNSUPPORTED, 380, 44, STATUS_NOT_SUPPORTED},
      {"retired code, short", nullptr, DISPATCH_CODE_UNSUPPORTED, 380, 40, STATUS_INVALID_PARAMETER},
      {"parameters short", nullptr, IOCTL_LUMO_SET_PARAMS, 379, 44, STATUS_INVALID_PARAMETER},
      {"audio format on an idle board", [](BoardExtension*, LumoModeParams* p) { p->AudioFormatMask = LUMO_MASK_AUDIO_FORMAT; },
       IOCTL_LUMO_SET_PARAMS, 380, 44, STATUS_INVALID_PARAMETER},
      {"video in while streaming",
       [](BoardExtension* b, LumoModeParams* p) {
         // The same streaming state as in the next row, where an overlay group alone is accepted;
         // here the input groups make the board answer busy.
         b->HardwareRunning = 1;
         b->Mode = LUMO_MODE_CAPTURE;
         b->RunState = LUMO_RUN_RUNNING;
         p->VideoInMask = LUMO_MASK_VIDEO_IN;
         p->AudioInMask = LUMO_MASK_AUDIO_IN;
       },
       IOCTL_LUMO_SET_PARAMS, 380, 44, STATUS_DEVICE_BUSY},
      {"overlay only while streaming",
       [](BoardExtension* b, LumoModeParams* p) {
         b->HardwareRunning = 1;
         b->Mode = LUMO_MODE_CAPTURE;
         b->RunState = LUMO_RUN_RUNNING;
         p->OverlayMask = LUMO_MASK_OVERLAY;
       },
       IOCTL_LUMO_SET_PARAMS, 380, 44, STATUS_SUCCESS},
      {"capture init without its groups", nullptr, IOCTL_LUMO_CAPTURE_INIT, 380, 44, STATUS_INVALID_PARAMETER},
      {"capture init without mapped buffers",
       [](BoardExtension*, LumoModeParams* p) {
         // With these groups set the request passes the check that stops the row above, and fails
         // later because this device never called AllocateAreas.
         p->OverlayMask = LUMO_MASK_OVERLAY;
         p->VideoInMask = LUMO_MASK_VIDEO_IN;
         p->CompressionMask = LUMO_MASK_COMPRESSION;
       },
       IOCTL_LUMO_CAPTURE_INIT, 380, 44, STATUS_INSUFFICIENT_RESOURCES},
      {"play init bare outside render", nullptr, IOCTL_LUMO_PLAY_INIT, 0, 0, STATUS_INVALID_PARAMETER},
      {"start in a codec mode", [](BoardExtension* b, LumoModeParams*) {
         b->Mode = LUMO_MODE_DECOMPRESS;
         b->RunState = LUMO_RUN_READY;
       },
       IOCTL_LUMO_STREAM_START, 0, 0, STATUS_SUCCESS},
      {"start while running", [](BoardExtension* b, LumoModeParams*) { b->RunState = LUMO_RUN_RUNNING; },
       IOCTL_LUMO_STREAM_START, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"stop in a codec mode", [](BoardExtension* b, LumoModeParams*) { b->Mode = LUMO_MODE_COMPRESS; },
       IOCTL_LUMO_STREAM_STOP, 0, 0, STATUS_SUCCESS},
      {"stop of nothing running", nullptr, IOCTL_LUMO_STREAM_STOP, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"pause without hardware", [](BoardExtension* b, LumoModeParams*) { b->RunState = LUMO_RUN_RUNNING; },
       IOCTL_LUMO_STREAM_PAUSE, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"bare fini of an idle board", nullptr, IOCTL_LUMO_STREAM_FINI, 0, 0, STATUS_INVALID_PARAMETER},
      {"bare fini of a running capture", [](BoardExtension* b, LumoModeParams*) {
         // The idle board above answers STATUS_INVALID_PARAMETER to the same bare request; a
         // running capture gets a different refusal.
         b->Mode = LUMO_MODE_CAPTURE;
         b->RunState = LUMO_RUN_RUNNING;
       },
       IOCTL_LUMO_STREAM_FINI, 0, 0, STATUS_INSUFFICIENT_RESOURCES},
      {"fini with a block and audio groups",
       [](BoardExtension*, LumoModeParams* p) {
         // The claimed lengths are the full 380 and 44, so the refusal comes from what the block
         // holds.
         p->OverlayMask = LUMO_MASK_OVERLAY;
         p->VideoInMask = LUMO_MASK_VIDEO_IN;
         p->AudioInMask = LUMO_MASK_AUDIO_IN;
       },
       IOCTL_LUMO_STREAM_FINI, 380, 44, STATUS_INVALID_PARAMETER},
      {"position short", nullptr, IOCTL_LUMO_GET_POSITION, 0, 11, STATUS_INVALID_PARAMETER},
      {"scaler of 77 bytes", [](BoardExtension* b, LumoModeParams*) {
         // A ready capture, so that the board's state is not what refuses the request.
         b->Mode = LUMO_MODE_CAPTURE;
         b->RunState = LUMO_RUN_READY;
       },
       IOCTL_LUMO_SET_SCALER, 77, 0, STATUS_INVALID_PARAMETER},
      {"settings of another version", [](BoardExtension*, LumoModeParams* p) { reinterpret_cast<LumoNonDsSettings*>(p)->Version = 1; },
       IOCTL_LUMO_GET_NONDS, 160, 160, STATUS_INVALID_PARAMETER},
      {"settings while streaming",
       [](BoardExtension* b, LumoModeParams* p) {
         // The parameter block's memory doubles as the settings block, since each row sends the
         // same buffer. The valid version lets the request get as far as the streaming check.
         b->HardwareRunning = 1;
         reinterpret_cast<LumoNonDsSettings*>(p)->Version = LUMO_NONDS_VERSION;
       },
       IOCTL_LUMO_SET_NONDS, 160, 0, STATUS_DEVICE_BUSY},
      {"codec frame without a buffer", nullptr, IOCTL_LUMO_CODEC_FRAME, 0, 0, STATUS_INVALID_PARAMETER},
      {"codec init while streaming",
       [](BoardExtension* b, LumoModeParams* p) {
         b->HardwareRunning = 1;
         p->CompressionMask = LUMO_MASK_COMPRESSION;
       },
       IOCTL_LUMO_COMPRESS_INIT, 380, 44, STATUS_DEVICE_BUSY},
      {"board flags short", nullptr, IOCTL_LUMO_GET_BOARD_FLAGS, 0, 3, STATUS_INVALID_PARAMETER},
      {"overlay mapping without room", nullptr, IOCTL_LUMO_MAP_OVERLAY, 0, 11, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built per row, because a set-up changes the extension and would colour the rows after it.
    DriverDevice d;
    FILE_OBJECT client{};
    ASSERT_EQ(d.Open(&client), STATUS_SUCCESS);
    LumoModeParams p = Block();
    if (c.setUp) c.setUp(d.Board(), &p);
    const Answer a = d.Control(&client, c.code, &p, c.in, c.out);
    // Even a refused request has to be completed within the call; none may stay pending.
    EXPECT_TRUE(a.Finished);
    EXPECT_EQ(a.Status, c.status);
    // A refusal must report zero bytes, or the caller would be told of output that is not there.
    // The byte count of the accepted rows is not checked here.
    if (!NT_SUCCESS(c.status)) {
      EXPECT_EQ(a.Information, 0u);
    }
  }
}

TEST(Dispatch, StartAndStopInACodecModeAnswerAtOnceWithoutTheCommandMachine) {
  DriverDevice d;
  FILE_OBJECT client{};
  ASSERT_EQ(d.Open(&client), STATUS_SUCCESS);
  d.Board()->Mode = LUMO_MODE_COMPRESS;
  // Both requests succeed, so the status alone proves little; the untouched run state is the
  // evidence that neither reached the queue.
  d.Board()->RunState = LUMO_RUN_READY;
  EXPECT_EQ(d.Control(&client, IOCTL_LUMO_STREAM_STOP, nullptr, 0, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Control(&client, IOCTL_LUMO_STREAM_START, nullptr, 0, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(d.Board()->RunState, LUMO_RUN_READY);  // a queued stop would have left it stopped
  EXPECT_EQ(d.Board()->Mode, LUMO_MODE_COMPRESS);
}

TEST(Dispatch, ABoardThatIsNotStartedAnswersNoRequest) {
  DriverDevice d;
  FILE_OBJECT client{};
  ASSERT_EQ(d.Open(&client), STATUS_SUCCESS);
  ULONG flags = 0;
  // The pairs are Started and Disabled: first a board not started, then one started but disabled.
  // Each is refused, so only 1 and 0 together let a request through. The open comes earlier, while
  // the board still runs.
  for (auto state : {std::pair<ULONG, ULONG>{0, 0}, {1, 1}}) {
    d.Board()->Started = state.first;
    d.Board()->Disabled = state.second;
    const Answer a = d.Control(&client, IOCTL_LUMO_GET_BOARD_FLAGS, &flags, 0, sizeof flags);
    EXPECT_EQ(a.Status, STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(a.Information, 0u);
  }
  d.Board()->Started = 1;
  d.Board()->Disabled = 0;
  EXPECT_EQ(d.Control(&client, IOCTL_LUMO_GET_BOARD_FLAGS, &flags, 0, sizeof flags).Status, STATUS_SUCCESS);
}

TEST(Dispatch, CodecRequestsAreRefusedOnTheSecondBridgeVariant) {
  DriverDevice d(SimBoard::BoardPreset::TarnPlusRimble);
  FILE_OBJECT client{};
  ASSERT_EQ(d.Open(&client), STATUS_SUCCESS);
  LumoModeParams p = Block();
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  // Block and lengths are well formed, so the refusal is due to the board variant. The flags
  // request that follows shows that the board still answers others.
  EXPECT_EQ(d.Control(&client, IOCTL_LUMO_COMPRESS_INIT, &p, 380, 44).Status, STATUS_NOT_SUPPORTED);
  ULONG flags = 0;
  const Answer a = d.Control(&client, IOCTL_LUMO_GET_BOARD_FLAGS, &flags, 0, sizeof flags);
  EXPECT_EQ(a.Information, 4u);
  EXPECT_EQ(flags, d.Board()->BoardFlags);
  EXPECT_TRUE(LumoIsRimble(flags));
}

TEST(Dispatch, ARefusedBareRenderFrameFreesTheBuffersTheHardwareDoesNotHold) {
  DriverDevice d;
  BoardExtension* b = d.Board();
  LumoCodeTable table{};
  // All three buffers start as filled and only number 1 is held by the hardware, so 0 and 2 must
  // come back free while 1 keeps its state.
  std::vector<LumoBufferHeader> headers(3, LumoBufferHeader{LUMO_BUFFER_FILLED, 10, 1, 0});
  b->CodeTable = &table;
  b->VideoHeaders = headers.data();
  // Has to match the size of the vector, as the driver sees only a bare pointer to the headers.
  b->VideoDma.Count = 3;
  table.HardwareOwned[1] = 1;
  FILE_OBJECT client{};
  ASSERT_EQ(d.Open(&client), STATUS_SUCCESS);
  EXPECT_EQ(d.Control(&client, IOCTL_LUMO_RENDER_FRAME, nullptr, 0, 0).Status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(headers[0].State, LUMO_BUFFER_FREE);
  EXPECT_EQ(headers[1].State, LUMO_BUFFER_FILLED);
  EXPECT_EQ(headers[2].State, LUMO_BUFFER_FREE);
  // The device was declared before the table and the headers and so outlives them; its teardown
  // must not find pointers to them.
  b->CodeTable = nullptr;
  b->VideoHeaders = nullptr;
}

TEST(Dispatch, EachCloseReleasesItsHandlesMappingsAndTheOwnersCloseStopsTheStream) {
  // Declared before the device, so that it is still in place while the device is torn down.
  LumoTesting::RegistrySandbox registry;
  DriverDevice d;
  d.AllocateAreas();
  BoardExtension* b = d.Board();
  FILE_OBJECT first{}, second{}, third{};
  for (PFILE_OBJECT client : {&first, &second, &third}) {
    ASSERT_EQ(d.Open(client), STATUS_SUCCESS);
    LumoBufferRequest request{0, 0, 0, 0};
    unsigned char buffer[32] = {};
    // The same buffer carries the request in and the map out, so it must hold the larger of the
    // two.
    std::memcpy(buffer, &request, sizeof request);
    ASSERT_EQ(d.Control(client, IOCTL_LUMO_MAP_BUFFERS, buffer, sizeof request, LUMO_BUFFER_MAP_SIZE).Status, STATUS_SUCCESS);
  }
  ASSERT_EQ(b->MappedClients, 3u);
  b->HardwareRunning = 1;
  b->ModeAtSetup = LUMO_MODE_PLAY;
  b->CurrentParams = Block();
  // The default block has NTSC for input and output. With only the output changed to PAL, the
  // stored value tells which of the two was saved.
  b->CurrentParams.VideoOutStandard = LUMO_STD_PAL;
  // The owner is the middle client, so a close by another handle is tried both before and after
  // the stream ends.
  b->StreamOwner = &second;

  // A handle that does not own the stream takes only its own mappings along.
  EXPECT_EQ(d.Close(&first), STATUS_SUCCESS);
  EXPECT_EQ(b->MappedClients, 2u);
  EXPECT_EQ(FindBufferDescriptor(b, &first), nullptr);
  EXPECT_EQ(b->HardwareRunning, 1u);
  // Neither standard in use here, so a value that was never filled in stands out.
  ULONG stored = 0xFF;
  ASSERT_TRUE(ReadTVStandardFromRegistry(b, &stored, b->SlotIndex));
  EXPECT_EQ(stored, LUMO_STD_PAL);  // the output's standard after a playback

  // The owner's close stops its stream and forgets it: a later file object at that address
  // owns nothing.
  EXPECT_EQ(d.Close(&second), STATUS_SUCCESS);
  EXPECT_EQ(b->HardwareRunning, 0u);
  EXPECT_EQ(b->StreamOwner, nullptr);
  EXPECT_EQ(b->MappedClients, 1u);

  EXPECT_EQ(d.Close(&third), STATUS_SUCCESS);
  EXPECT_EQ(b->MappedClients, 0u);
  EXPECT_EQ(b->OpenCount, 0);
  // The count must stay at 0 and not drop to -1, or the next open would no longer be seen as the
  // first.
  EXPECT_EQ(d.Close(&third), STATUS_SUCCESS);  // one close too many
  EXPECT_EQ(b->OpenCount, 0);
}

}  // namespace
