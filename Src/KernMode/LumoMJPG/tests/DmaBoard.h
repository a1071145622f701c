// A mapped board with its three DMA areas allocated, clients as file objects in emulated
// processes, and the mapping requests sent as buffered device-control IRPs straight to their
// handlers. Every kernel resource taken after the areas is checked for leaks at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CodecBoard.h"
#include "Kernel/LeakCheck.h"
#include "Kernel/Mm.h"
#include "Kernel/PhysicalMemory.h"
#include "Kernel/Process.h"
#include "LumoIoctl.h"
#include "MAPMEM.h"
#include "MapIoctl.h"
#include "Memalloc.h"
#include "OsKind.h"

namespace DmaTest {

// One buffered device-control request, as the I/O manager hands it to the dispatch routine.
struct Request {
  IRP irp{};
  IO_STACK_LOCATION stack{};
  // Shared by input and answer, as in buffered I/O; both the bytes copied in and the type read by
  // Answer must fit in 64.
  alignas(8) unsigned char buffer[64]{};

  // The IRP is made to point at this object's own stack location and buffer, so a Request must
  // stay where it was built: a copy would still point into the first one.
  Request(PFILE_OBJECT client, ULONG code, const void* in, ULONG inLength, ULONG outLength) {
    stack.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack.FileObject = client;
    stack.Parameters.DeviceIoControl.IoControlCode = code;
    stack.Parameters.DeviceIoControl.InputBufferLength = inLength;
    stack.Parameters.DeviceIoControl.OutputBufferLength = outLength;
    irp.Tail.Overlay.CurrentStackLocation = &stack;
    irp.AssociatedIrp.SystemBuffer = buffer;
    irp.IoStatus.Information = 0xDEAD;  // the handler must set it
    if (in) memcpy(buffer, in, inLength);
  }
  // Valid once the handler has run. After a refusal it returns whatever the buffer holds, which
  // may still be the input, so look at the status first.
  template <typename T>
  T Answer() const {
    T t;
    memcpy(&t, buffer, sizeof t);
    return t;
  }
};

struct MapResult {
  NTSTATUS Status;
  ULONG_PTR Information;
  LumoBufferMap Map;
};

struct OverlayResult {
  NTSTATUS Status;
  ULONG_PTR Information;
  LumoOverlayMap Map;
};

class DmaBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the board is built, since the board is set up on the machine this resets.
    Machine::ResetForTest();
    board_ = std::make_unique<CodecTest::CodecBoard>(SimBoard::BoardPreset::Tarn);
    b_ = board_->Ext();
    b_->OsKind = LUMO_OS_NT;
    // Taken after the board and before the areas: the areas count as leaks unless freed, while the
    // board, still alive at the check, does not.
    mark_ = Machine::TakeLeakMark();
    ASSERT_EQ(AllocateVideoDmaBuffer(b_), STATUS_SUCCESS);
    ASSERT_EQ(AllocateAudioBuffer(b_), STATUS_SUCCESS);
    ASSERT_EQ(AllocateOverlayDmaBuffer(b_), STATUS_SUCCESS);
  }

  void TearDown() override {
    // Client mappings go before the areas they map, and the count in between proves that none is
    // left. The areas are then freed in reverse order of allocation.
    ReleaseAllBufferDescriptors(b_);
    EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
    FreeOverlayDmaBuffer(b_);
    FreeAudioBuffer(b_);
    FreeVideoDmaBuffer(b_);
    std::string report;
    EXPECT_EQ(Machine::CountLeaksSince(mark_, &report), 0u) << report;
  }

  MapResult Map(PFILE_OBJECT client, ULONG videoSize, ULONG audioChunk) {
    LumoBufferRequest in{0, videoSize, 0, audioChunk};
    Request r(client, IOCTL_LUMO_MAP_BUFFERS, &in, sizeof in, LUMO_BUFFER_MAP_SIZE);
    NTSTATUS status = IoctlMapBuffers(b_, &r.irp);
    return {status, r.irp.IoStatus.Information, r.Answer<LumoBufferMap>()};
  }
  NTSTATUS Unmap(PFILE_OBJECT client) {
    Request r(client, IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, 0);
    NTSTATUS status = IoctlUnmapBuffers(b_, &r.irp);
    // Holds for refusals too. The field starts at 0xDEAD, so a handler that forgets it fails here.
    EXPECT_EQ(r.irp.IoStatus.Information, 0u);
    return status;
  }
  OverlayResult MapOverlayArea(PFILE_OBJECT client) {
    Request r(client, IOCTL_LUMO_MAP_OVERLAY, nullptr, 0, LUMO_OVERLAY_MAP_SIZE);
    NTSTATUS status = IoctlMapOverlay(b_, &r.irp);
    return {status, r.irp.IoStatus.Information, r.Answer<LumoOverlayMap>()};
  }
  // Takes the address and handle that MapOverlayArea returned.
  NTSTATUS UnmapOverlayArea(PFILE_OBJECT client, ULONG userAddress, ULONG handle) {
    LumoOverlayMap in{0, userAddress, handle};
    Request r(client, IOCTL_LUMO_UNMAP_MEMORY, &in, sizeof in, 0);
    NTSTATUS status = IoctlUnmapMemory(b_, &r.irp);
    EXPECT_EQ(r.irp.IoStatus.Information, 0u);
    return status;
  }

  static DWORD NewProcess(const char* name) { return Machine::CreateProcessContext(name, false); }
  // Widens a 32-bit address from a map back to a pointer, which works only for memory below 4 GB.
  static unsigned char* At(ULONG userAddress) {
    return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(userAddress));
  }
  // Cut to 32 bits to compare with the ULONG addresses in the maps.
  ULONG KernelVideo() const { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(b_->VideoDma.KernelAddress)); }
  ULONG KernelAudio() const { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(b_->AudioDma.KernelAddress)); }

  std::unique_ptr<CodecTest::CodecBoard> board_;
  // Borrowed from board_ and valid only as long as it lives.
  BoardExtension* b_ = nullptr;
  Machine::LeakMark mark_{};
  // Clients are told apart by the address of their file object, so these two last as long as the
  // fixture.
  FILE_OBJECT a_{};
  FILE_OBJECT c_{};
};

}  // namespace DmaTest
