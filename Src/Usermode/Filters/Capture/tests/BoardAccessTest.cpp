// The board access library against boards the Plug and Play manager started with the driver:
// discovery through SetupAPI and through DOS names, open, the board lock across processes, the
// parameter block through the driver, the buffer and overlay mappings, and the registry copy
// of the block across a restart of the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "Kernel/Process.h"
#include "PluggedBoards.h"
#include "User/DeviceIo.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"
#include "Win/RegistryStore.h"

namespace {

using BoardAccessTest::PluggedBoards;
using SimBoard::BoardPreset;

// An opened board with what a filter reads when it is made.
struct OpenedBoard {
  HANDLE device = INVALID_HANDLE_VALUE;
  DWORD flags = 0;
  LumoDriverInfo info{};
  LumoParamsBlock params{};
  LONG fieldOrder = -1, fieldMode = -1;
  DWORD period = 0;

  void Open(unsigned index) {
    ASSERT_EQ(OpenBoard(index, &device), S_OK);
    ASSERT_EQ(GetBoardFlags(device, &flags), S_OK);
    ASSERT_EQ(GetDriverInfo(device, &info), S_OK);
    ASSERT_EQ(LoadBoardConfig(&params, &info, &fieldOrder, &fieldMode, &period, flags), S_OK);
  }
  ~OpenedBoard() { CloseBoard(&device); }
};

LumoModeParams DriverParams(HANDLE device) {
  LumoModeParams p{};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(device, IOCTL_LUMO_GET_PARAMS, nullptr, 0, &p, sizeof(p), &returned, nullptr));
  return p;
}

TEST_F(PluggedBoards, FindsTheBoardsThroughTheirInterfaces) {
  Plug();
  Plug();
  int count = 0;
  ASSERT_EQ(CountBoards(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(BoardPath(0)).rfind("\\\\?\\", 0), 0u) << BoardPath(0);
  EXPECT_STRNE(BoardPath(0), BoardPath(1));

  HANDLE device = INVALID_HANDLE_VALUE;
  EXPECT_EQ(OpenBoard(2, &device), E_INVALIDARG);
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  ASSERT_EQ(OpenBoard(1, &device), S_OK);
  LumoDriverInfo info{};
  ASSERT_EQ(GetDriverInfo(device, &info), S_OK);
  EXPECT_EQ(info.BoardCount, 2u);
  EXPECT_EQ(CloseBoard(&device), S_OK);
  EXPECT_EQ(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseBoard(&device), S_OK);  // closing a closed handle is no error
}

TEST_F(PluggedBoards, FallsBackToTheDosNamesWithoutSetupApi) {
  Plug();
  Plug();
  for (const char* entry : {"", "SetupDiEnumDeviceInterfaces"}) {
    SCOPED_TRACE(*entry ? entry : "no library");
    ForgetBoards();
    Machine::Modules::ClearInjections();
    if (*entry)
      Machine::Modules::InjectMissingEntry("SETUPAPI.DLL", entry);
    else
      Machine::Modules::InjectMissingLibrary("SETUPAPI.DLL");
    int count = 0;
    EXPECT_EQ(EnumBoardsByInterface(&count), E_FAIL);
    ASSERT_EQ(CountBoards(&count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(BoardPath(0), "\\\\.\\Tarn1");
    EXPECT_STREQ(BoardPath(1), "\\\\.\\Tarn2");
  }
  // The table is kept once filled: the interfaces are not looked at again.
  Machine::Modules::ClearInjections();
  int count = 0;
  ASSERT_EQ(CountBoards(&count), S_OK);
  EXPECT_STREQ(BoardPath(0), "\\\\.\\Tarn1");
}

TEST_F(PluggedBoards, NoBoardIsAFailure) {
  int count = 7;
  EXPECT_EQ(CountBoards(&count), E_FAIL);
  EXPECT_EQ(count, 0);
  HANDLE device = INVALID_HANDLE_VALUE;
  EXPECT_EQ(OpenBoard(0, &device), E_FAIL);
  // A board without a DOS name (no audio codec) is found by its interface alone.
  Plug(BoardPreset::VelaPlus);
  EXPECT_EQ(EnumBoardsByName(&count), E_FAIL);
  EXPECT_EQ(CountBoards(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(PluggedBoards, TheBoardLockKeepsASecondHolderOffAtOnceFromAnyProcess) {
  Plug();
  HANDLE held = INVALID_HANDLE_VALUE;
  ASSERT_EQ(LockBoard(&held, 0, TRUE), S_OK);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const DWORD other = Machine::CreateProcessContext("second client", false);
  {
    Machine::ProcessScope scope(other);
    HANDLE second = reinterpret_cast<HANDLE>(0x1234);
    const DWORD before = GetTickCount();
    EXPECT_EQ(LockBoard(&second, 0, TRUE), E_FAIL);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_LT(GetTickCount() - before, 10u);  // no wait for the holder
    HANDLE otherBoard = INVALID_HANDLE_VALUE;
    EXPECT_EQ(LockBoard(&otherBoard, 1, TRUE), S_OK);  // another board's lock is free
    EXPECT_EQ(LockBoard(&otherBoard, 1, FALSE), S_OK);
  }
  HANDLE again = INVALID_HANDLE_VALUE;
  EXPECT_EQ(LockBoard(&again, 0, TRUE), E_FAIL);  // the holder's own process too

  EXPECT_EQ(LockBoard(&held, 0, FALSE), S_OK);
  EXPECT_EQ(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LockBoard(&held, 0, FALSE), S_OK);  // releasing twice is harmless
  {
    Machine::ProcessScope scope(other);
    HANDLE second = INVALID_HANDLE_VALUE;
    EXPECT_EQ(LockBoard(&second, 0, TRUE), S_OK);
    EXPECT_EQ(LockBoard(&second, 0, FALSE), S_OK);
  }
}

TEST_F(PluggedBoards, TheParameterBlockTravelsToTheDriverAndBack) {
  Plug();
  OpenedBoard b;
  b.Open(0);
  EXPECT_EQ(b.flags & LUMO_BOARD_AUDIO, LUMO_BOARD_AUDIO);
  EXPECT_EQ(b.info.Version, LUMO_DRIVER_INFO_VERSION);

  LumoParamsBlock block = b.params;
  block.Params.Brightness = 150;
  ClearParamMasks(&block);
  block.Params.VideoInMask = LUMO_MASK_VIDEO_IN;
  ASSERT_EQ(SetParams(b.device, &block), S_OK);
  // An overlay the driver refuses fails the call.
  block.Params.OverlayEnable = 1;
  block.Params.OverlayBlockId = 4;
  block.Params.OverlayMask = LUMO_MASK_OVERLAY;
  EXPECT_EQ(SetParams(b.device, &block), E_FAIL);

  // The capture format: 720 x 480 on a PAL board, separate fields.
  LumoBufferMap map{};
  LumoOverlayMap overlay{};
  ASSERT_EQ(MapBuffers(b.device, &b.params, &b.info, &map, &overlay, b.flags), S_OK);
  LumoParamsBlock format = b.params;
  format.Params.VideoInStandard = format.Params.VideoOutStandard = LUMO_STD_PAL;
  BITMAPINFOHEADER requested{};
  requested.biWidth = 720;
  requested.biHeight = 480;
  LONG fieldMode = -1;
  ASSERT_EQ(ApplyOutputFormat(b.device, &format, LUMO_FIELD_ORDER_ID1_FIRST, b.flags, &requested, &fieldMode, 60000, 1),
            S_OK);
  const LumoModeParams& p = format.Params;
  EXPECT_EQ(fieldMode, LUMO_FIELD_MODE_TWO_FIELDS);
  EXPECT_EQ(p.Fields, 1u);
  EXPECT_EQ(p.Width, 768u);
  EXPECT_EQ(p.Height, 288u);
  EXPECT_EQ(p.WindowWidth, 720u);
  EXPECT_EQ(p.WindowHeight, 240u);
  EXPECT_EQ(p.XOffset, 24u);
  EXPECT_EQ(p.YOffset, 24u);
  EXPECT_EQ(p.MaxFrameBytes, 30000u);  // within the bounds of 720 x 480, halved for two fields

  // The capture set-up keeps the compression group: the driver answers it back.
  ASSERT_EQ(InitCapture(b.device, &format, b.flags, TRUE), S_OK);
  EXPECT_EQ(format.Params.AudioInMask, LUMO_MASK_AUDIO_IN);  // the masks stay in the caller's block
  const LumoModeParams applied = DriverParams(b.device);
  EXPECT_EQ(applied.WindowWidth, 720u);
  EXPECT_EQ(applied.WindowHeight, 240u);
  EXPECT_EQ(applied.XOffset, 24u);
  EXPECT_EQ(applied.MaxFrameBytes, 30000u);
  EXPECT_EQ(FiniStream(b.device, nullptr), S_OK);
  EXPECT_EQ(UnmapBuffers(b.device, &b.info, &overlay), S_OK);
}

TEST_F(PluggedBoards, MapsTheBufferTablesAndTheOverlay) {
  Plug();
  OpenedBoard b;
  b.Open(0);
  LumoBufferMap map{};
  LumoOverlayMap overlay{};
  ASSERT_EQ(MapBuffers(b.device, &b.params, &b.info, &map, &overlay, b.flags), S_OK);
  EXPECT_EQ(map.VideoBufferSize, 314572u);
  EXPECT_GT(map.VideoBufferCount, 0u);
  EXPECT_EQ(map.VideoHeaders, map.StreamStatus + 12);
  EXPECT_NE(map.AudioHeaders, 0u);
  EXPECT_NE(overlay.UserAddress, 0u);
  EXPECT_EQ(FindOldestReadyBuffer(&map), -1);
  EXPECT_EQ(UnmapBuffers(b.device, &b.info, &overlay), S_OK);
  // Nothing is mapped any more: a second unmap of the overlay fails.
  EXPECT_EQ(UnmapBuffers(b.device, &b.info, &overlay), E_FAIL);
}

TEST_F(PluggedBoards, TheRegistryCopySurvivesARestartOfTheMachine) {
  Plug();
  const std::string file = ::testing::TempDir() + "board_access_registry.bin";
  {
    OpenedBoard b;
    b.Open(0);
    b.params.Params.Hue = 99;
    ASSERT_EQ(SaveBoardConfig(&b.params, &b.info, b.fieldOrder, b.fieldMode, 33367), S_OK);
  }
  ASSERT_TRUE(RegistryStore::Save(file));
  Shutdown();
  RegistryStore::ResetForTest();
  ASSERT_TRUE(RegistryStore::Load(file));
  std::remove(file.c_str());
  Start();
  Plug();
  OpenedBoard b;
  b.Open(0);
  EXPECT_EQ(b.params.Params.Hue, 99u);
  EXPECT_EQ(b.period, 33367u);
}

// A decoded picture's size, or 0 x 0 when libjpeg refuses the stream.
struct Decoded {
  int width = 0, height = 0;
};

Decoded DecodeField(const BYTE* data, DWORD length) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
  Decoded result;
  try {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, length);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<BYTE> line(info.output_width * info.output_components);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = line.data();
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    result = {static_cast<int>(info.output_width), static_cast<int>(info.output_height)};
  } catch (int) {
    result = {};
  }
  jpeg_destroy_decompress(&info);
  return result;
}

const LumoBufferHeader* HeadersOf(const LumoBufferMap& map) {
  return reinterpret_cast<const LumoBufferHeader*>(static_cast<uintptr_t>(map.VideoHeaders));
}

// The whole road of a streaming client: lock, set-up, stream start, fields taken oldest first
// and checked, stop. A second client on the same board cannot lock it meanwhile.
TEST_F(PluggedBoards, CapturesCompleteJpegFieldsWhileHoldingTheBoard) {
  Plug();
  OpenedBoard b;
  b.Open(0);
  HANDLE lock = INVALID_HANDLE_VALUE;
  ASSERT_EQ(LockBoard(&lock, static_cast<LONG>(b.info.BoardSlot), TRUE), S_OK);
  LumoBufferMap map{};
  LumoOverlayMap overlay{};
  ASSERT_EQ(MapBuffers(b.device, &b.params, &b.info, &map, &overlay, b.flags), S_OK);
  b.params.Params.OverlayTarget = overlay.UserAddress;
  ASSERT_EQ(InitCapture(b.device, &b.params, b.flags, FALSE), S_OK);
  ResetBufferTable(&map, b.flags);
  ASSERT_EQ(StartStream(b.device), S_OK);

  // Another process opens the same board (the driver allows it), but cannot stream on it.
  const DWORD other = Machine::CreateProcessContext("second capture", false);
  {
    Machine::ProcessScope scope(other);
    HANDLE second = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenBoard(0, &second), S_OK);
    HANDLE secondLock = INVALID_HANDLE_VALUE;
    EXPECT_EQ(LockBoard(&secondLock, static_cast<LONG>(b.info.BoardSlot), TRUE), E_FAIL);
    EXPECT_EQ(CloseBoard(&second), S_OK);
  }

  const DWORD expectedHeight = b.params.Params.WindowHeight;
  int fields = 0;
  DWORD lastStamp = 0;
  for (int poll = 0; poll < 2000 && fields < 6; ++poll) {
    const int ready = FindOldestReadyBuffer(&map);
    if (ready < 0) {
      Sleep(5);
      continue;
    }
    auto& header = const_cast<LumoBufferHeader&>(HeadersOf(map)[ready]);
    const BYTE* data = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(header.UserAddress));
    DWORD length = header.Length;
    EXPECT_TRUE(IsCompleteJpegField(data, &length, map.VideoBufferSize)) << "field " << fields;
    const Decoded picture = DecodeField(data, length);
    EXPECT_EQ(picture.width, static_cast<int>(b.params.Params.WindowWidth));
    EXPECT_EQ(picture.height, static_cast<int>(expectedHeight));
    if (fields > 0) {
      EXPECT_GT(header.Stamp, lastStamp);  // oldest first
    }
    lastStamp = header.Stamp;
    __atomic_store_n(&header.State, LUMO_BUFFER_FREE, __ATOMIC_RELEASE);
    ++fields;
  }
  EXPECT_EQ(fields, 6);

  EXPECT_EQ(PauseStream(b.device), S_OK);
  EXPECT_EQ(StopStream(b.device), S_OK);
  EXPECT_EQ(FiniStream(b.device, &b.params), S_OK);
  EXPECT_EQ(LockBoard(&lock, static_cast<LONG>(b.info.BoardSlot), FALSE), S_OK);
  EXPECT_EQ(UnmapBuffers(b.device, &b.info, &overlay), S_OK);
}

}  // namespace
