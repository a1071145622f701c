// Buffer mapping: the layouts a client's wanted sizes give, the shared headers and the bridge's
// fragment entries behind them, several clients in several processes, and releasing them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DmaBoard.h"
#include "Kernel/KeSync.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Process.h"
#include "Win/Verifier.h"
#include "buffer.h"

namespace {

using DmaTest::DmaBoard;

// Bytes of the video area that buffers may fill: 0x180000 is four buffers of 0x60000 or twelve of
// 0x20000.
constexpr ULONG kVideoBytes = 0x180000;

// Rounds up to a multiple of 4, so 6141 becomes 6144 and 6144 stays. Values within 3 of the ULONG
// maximum wrap to 0, so it is used here only on totals that fit the buffer areas.
ULONG Align4(ULONG v) { return (v + 3) & ~3u; }

// The area is divided by the rounded wish, then shared out evenly. 0x30001 rounds to 196612, which
// fits 7 times in 1572864, and 1572864 / 7 gives 224694. Large wishes stop at 4 buffers of
// 0x60000. A wish of 4096 would need 384 buffers, more than the 256 allowed, so it fails.
TEST_F(DmaBoard, VideoLayoutFollowsTheWantedSize) {
  struct Case {
    ULONG wanted;
    ULONG count;  // 0: the request fails
    ULONG size;
  } cases[] = {
      {0, 4, 0x60000},          {0x50000, 4, 0x60000},    {0x20000, 12, 0x20000}, {0x60001, 4, 0x60000},
      {6144, 256, 6144},        {6141, 256, 6144},        {0x30001, 7, 224694},  {5000, 0, 0},
      {4096, 0, 0},             {1, 0, 0},
      {0xFFFFFFFE, 4, 0x60000},  // must not wrap to a tiny size when rounded up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto r = Map(&a_, c.wanted, 0);
    // A refused request must leave no trace: no bytes reported, no client counted, no descriptor
    // and no user mapping. There is nothing to unmap, hence the continue.
    if (c.count == 0) {
      EXPECT_EQ(r.Status, STATUS_INSUFFICIENT_RESOURCES);
      EXPECT_EQ(r.Information, 0u);
      EXPECT_EQ(b_->MappedClients, 0u);
      EXPECT_EQ(FindBufferDescriptor(b_, &a_), nullptr);
      EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
      continue;
    }
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, LUMO_BUFFER_MAP_SIZE);
    EXPECT_EQ(r.Map.VideoBufferCount, c.count);
    EXPECT_EQ(r.Map.VideoBufferSize, c.size);
    EXPECT_LE(c.count * c.size, kVideoBytes);
    EXPECT_EQ(b_->VideoBufferSize, c.size);
    // Unmapping in each round matters, because a layout already in force would override the next
    // row's wish.
    EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  }
}

TEST_F(DmaBoard, VideoHeadersAndFragmentsDescribeEachBuffer) {
  for (ULONG wanted : {0u, 0x20000u, 0x30001u, 6144u}) {
    SCOPED_TRACE(wanted);
    // Without audio the client has a single mapping, and the checks concern the video area alone.
    auto r = Map(&a_, wanted, LUMO_AUDIO_CHUNK_NONE);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    const ULONG count = r.Map.VideoBufferCount, size = r.Map.VideoBufferSize;
    const ULONG user = FindBufferDescriptor(b_, &a_)->Video.UserAddress;
    ASSERT_NE(user, 0u);
    EXPECT_NE(user, KernelVideo());  // the NT family maps a view of its own

    // The area holds the buffers, then 12 bytes of stream status, then the headers. With 7 buffers
    // of 224694 bytes the buffers end at 1572858, so the status starts two bytes later, at
    // 1572860.
    EXPECT_EQ(r.Map.StreamStatus, user + Align4(count * size));
    EXPECT_EQ(r.Map.StreamStatus % 4, 0u);
    EXPECT_EQ(r.Map.VideoHeaders, r.Map.StreamStatus + 12);
    // The kernel pointer must lie at the same offset from its own base as the client's address
    // does from the user base, as both name the same bytes.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b_->StreamStatus),
              static_cast<unsigned char*>(b_->VideoDma.KernelAddress) + (r.Map.StreamStatus - user));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(b_->VideoHeaders), reinterpret_cast<unsigned char*>(b_->StreamStatus) + 12);
    // The headers follow the buffers, so their end is checked against the whole DMA allocation,
    // not against kVideoBytes.
    EXPECT_LE(r.Map.VideoHeaders - user + count * sizeof(LumoBufferHeader), b_->VideoDma.Size);

    // The client sees the headers at the addresses it was told.
    auto* headers = reinterpret_cast<LumoBufferHeader*>(At(r.Map.VideoHeaders));
    const LumoCodeTable* table = b_->CodeTable;
    for (ULONG i = 0; i < count; ++i) {
      EXPECT_EQ(headers[i].State, LUMO_BUFFER_FREE);
      EXPECT_EQ(headers[i].Length, 0u);
      EXPECT_EQ(headers[i].UserAddress, user + i * size);
      // Headers carry user addresses, while the bridge gets physical ones. Each buffer is one
      // fragment, so its size also carries the last-fragment flag.
      EXPECT_EQ(table->Fragment[i].Address, b_->VideoDma.PhysicalAddress.LowPart + i * size);
      EXPECT_EQ(table->Fragment[i].Size, size | CODE_FRAGMENT_LAST);
      // Fragment entries are 8 bytes apart from offset 0x430 of the code table, so entry 2 is at
      // 0x440.
      EXPECT_EQ(table->FragmentAddress[i], table->PhysicalAddress.QuadPart + 0x430 + 8 * i);
    }
    // The bridge reads the fragment entry at that physical address.
    CodeFragment seen{};
    // Reading the last entry through its physical address proves that the address table and the
    // entries agree, beyond what the kernel pointers show.
    ASSERT_TRUE(Machine::DmaRead(table->FragmentAddress[count - 1], &seen, sizeof seen));
    EXPECT_EQ(seen.Address, b_->VideoDma.PhysicalAddress.LowPart + (count - 1) * size);
    EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  }
}

TEST_F(DmaBoard, StampsSurviveANewLayout) {
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  for (ULONG i = 0; i < 4; ++i) {
    // Sets state 1, length 100 and stamps 40 to 43, so the next mapping has something to clear and
    // something to keep.
    b_->VideoHeaders[i] = LumoBufferHeader{1, 100, 40 + i, 0};
  }
  ASSERT_EQ(Unmap(&a_), STATUS_SUCCESS);
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_EQ(b_->VideoHeaders[i].State, 0u);
    EXPECT_EQ(b_->VideoHeaders[i].Length, 0u);
    // A new layout resets state and length but must carry the stamp over from the earlier one.
    EXPECT_EQ(b_->VideoHeaders[i].Stamp, 40 + i);
  }
}

// The audio area is 0x48000 bytes. 0x5000 fits 14 times, and 294912 / 14 gives chunks of 21065.
// Unlike video, a tiny wish is raised to 4096 instead of failing, and large ones stop at 6 chunks
// of 0xC000.
TEST_F(DmaBoard, AudioLayoutFollowsTheWantedChunk) {
  struct Case {
    ULONG wanted;
    ULONG count;  // 0: no audio in the answer
    ULONG chunk;
  } cases[] = {
      {0, 6, 0xC000},    {0x5000, 14, 21065},       {4096, 72, 4096},         {1, 72, 4096},
      {0xC001, 6, 0xC000}, {LUMO_AUDIO_CHUNK_NONE, 0, 0}, {0xFFFFFFFD, 6, 0xC000},  // no wrap when rounding
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto r = Map(&a_, 0, c.wanted);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Map.AudioChunkCount, c.count);
    EXPECT_EQ(r.Map.AudioChunkSize, c.chunk);
    if (c.count == 0) {
      EXPECT_EQ(r.Map.AudioHeaders, 0u);
      EXPECT_EQ(b_->AudioHeaders, nullptr);
    } else {
      const ULONG user = FindBufferDescriptor(b_, &a_)->Audio.UserAddress;
      // 14 chunks of 21065 bytes end at 294910, so the headers begin at 294912, the next multiple
      // of 4.
      EXPECT_EQ(r.Map.AudioHeaders, user + Align4(c.count * c.chunk));
      EXPECT_LE(r.Map.AudioHeaders - user + c.count * sizeof(LumoBufferHeader), b_->AudioDma.Size);
      auto* headers = reinterpret_cast<LumoBufferHeader*>(At(r.Map.AudioHeaders));
      for (ULONG i = 0; i < c.count; ++i) {
        EXPECT_EQ(headers[i].State, 0u);
        EXPECT_EQ(headers[i].Length, 0u);
        EXPECT_EQ(headers[i].Stamp, 0u);
        // Chunks are packed without alignment: with a size of 21065, chunk 1 starts at an odd
        // offset.
        EXPECT_EQ(headers[i].UserAddress, user + i * c.chunk);
      }
      EXPECT_EQ(b_->AudioHeaders, reinterpret_cast<LumoBufferHeader*>(
                                      static_cast<unsigned char*>(b_->AudioDma.KernelAddress) + (r.Map.AudioHeaders - user)));
    }
    EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  }
}

TEST_F(DmaBoard, AudioPartFailsAloneWithoutTheAudioArea) {
  // Freed before mapping, so the request meets a board without audio memory. It must still
  // succeed, with zeroed audio fields and only the video view mapped.
  FreeAudioBuffer(b_);
  auto r = Map(&a_, 0x20000, 0);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Map.VideoBufferCount, 12u);
  EXPECT_EQ(r.Map.AudioChunkSize, 0u);
  EXPECT_EQ(r.Map.AudioChunkCount, 0u);
  EXPECT_EQ(r.Map.AudioHeaders, 0u);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 1u);
}

TEST_F(DmaBoard, RefusedUserMappingLeavesNothingBehind) {
  // The video mapping refused: no descriptor.
  Machine::Mm::FailUserMapping(1);
  auto r = Map(&a_, 0, 0);
  EXPECT_EQ(r.Status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(b_->MappedClients, 0u);
  // LastClient must not name a client whose mapping failed.
  EXPECT_EQ(b_->LastClient, nullptr);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
  // The audio mapping refused: the client goes on without audio.
  Machine::Mm::FailUserMapping(2);
  // The same client can try again at once, which also shows that the failure above kept no slot
  // for it.
  r = Map(&a_, 0, 0);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Map.VideoBufferCount, 4u);
  EXPECT_EQ(r.Map.AudioHeaders, 0u);
  EXPECT_EQ(FindBufferDescriptor(b_, &a_)->Audio.UserAddress, 0u);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 1u);
}

// Each mapping goes into the process current at the time of the call, so the scopes decide who
// owns which view. One set of buffers and headers is then seen at two user addresses.
TEST_F(DmaBoard, TwoProcessesShareTheBytesAtTheirOwnAddresses) {
  const DWORD p2 = NewProcess("second"), p3 = NewProcess("third");
  DmaTest::MapResult first{}, second{};
  {
    Machine::ProcessScope in(p2);
    first = Map(&a_, 0x20000, 0);
  }
  {
    Machine::ProcessScope in(p3);
    second = Map(&c_, 0x40000, 0x4000);  // another wish: the layout in force wins
  }
  ASSERT_EQ(first.Status, STATUS_SUCCESS);
  ASSERT_EQ(second.Status, STATUS_SUCCESS);
  EXPECT_EQ(b_->MappedClients, 2u);
  EXPECT_EQ(b_->LastClient, &c_);
  EXPECT_EQ(second.Map.VideoBufferCount, 12u);
  EXPECT_EQ(second.Map.VideoBufferSize, 0x20000u);
  EXPECT_EQ(second.Map.AudioChunkCount, first.Map.AudioChunkCount);
  EXPECT_EQ(second.Map.AudioChunkSize, first.Map.AudioChunkSize);
  EXPECT_NE(second.Map.StreamStatus, first.Map.StreamStatus);
  // Two views for each process: one of the video area and one of the audio area.
  EXPECT_EQ(Machine::Mm::UserMappingCount(p2), 2u);
  EXPECT_EQ(Machine::Mm::UserMappingCount(p3), 2u);

  // What one process writes into buffer 3 the other reads, and the bridge's physical view too.
  const ULONG offset = 3 * 0x20000 + 17;
  // Twelve buffers of 0x20000 bytes need no padding before the stream status, so subtracting their
  // total gives each client's base address.
  const ULONG base2 = first.Map.StreamStatus - 12 * 0x20000, base3 = second.Map.StreamStatus - 12 * 0x20000;
  At(base2 + offset)[0] = 0x5A;
  EXPECT_EQ(At(base3 + offset)[0], 0x5A);
  unsigned char physical = 0;
  ASSERT_TRUE(Machine::DmaRead(b_->VideoDma.PhysicalAddress.QuadPart + offset, &physical, 1));
  EXPECT_EQ(physical, 0x5A);
  // The shared headers hold the user addresses of the client that made the layout.
  auto* headers = reinterpret_cast<LumoBufferHeader*>(At(second.Map.VideoHeaders));
  // Read through the second client's view, the header still holds an address of the first process.
  // The second client has to work out its own from its base and the buffer size.
  EXPECT_EQ(headers[1].UserAddress, base2 + 0x20000);

  {
    Machine::ProcessScope in(p3);
    EXPECT_EQ(Unmap(&c_), STATUS_SUCCESS);
  }
  EXPECT_EQ(Machine::Mm::UserMappingCount(p3), 0u);
  EXPECT_EQ(Machine::Mm::UserMappingCount(p2), 2u);
  EXPECT_NE(b_->VideoHeaders, nullptr);  // the first client keeps the layout
  {
    Machine::ProcessScope in(p2);
    EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  }
  // The shared pointers go only with the last client, since they describe a layout that nobody has
  // mapped any more.
  EXPECT_EQ(b_->VideoHeaders, nullptr);
  EXPECT_EQ(b_->StreamStatus, nullptr);
  EXPECT_EQ(b_->AudioHeaders, nullptr);
  EXPECT_EQ(b_->LastClient, nullptr);
}

TEST_F(DmaBoard, ASecondClientWhileTheHardwareRunsGetsTheLayoutInForce) {
  auto first = Map(&a_, 0x20000, 0x5000);
  ASSERT_EQ(first.Status, STATUS_SUCCESS);
  // The flag is set by hand to stand for a running capture. Unmap must clear it when no client is
  // left.
  b_->HardwareRunning = 1;
  ASSERT_EQ(Unmap(&a_), STATUS_SUCCESS);  // the only client: the board is reset
  EXPECT_EQ(b_->HardwareRunning, 0u);

  ASSERT_EQ(Map(&a_, 0x20000, 0x5000).Status, STATUS_SUCCESS);
  b_->HardwareRunning = 1;
  LumoBufferHeader* headers = b_->VideoHeaders;
  // Alone, a wish of 0 would give 4 video buffers and 6 audio chunks. Here the 12 and 14 already
  // in force must be returned.
  auto second = Map(&c_, 0, 0);
  ASSERT_EQ(second.Status, STATUS_SUCCESS);
  EXPECT_EQ(second.Map.VideoBufferCount, 12u);
  EXPECT_EQ(second.Map.VideoBufferSize, 0x20000u);
  EXPECT_EQ(second.Map.AudioChunkCount, 14u);
  EXPECT_EQ(second.Map.AudioChunkSize, 21065u);
  // The layout is shared but the addresses are not: the answer has to be built from the second
  // client's own descriptor.
  const BufferDescriptor* own = FindBufferDescriptor(b_, &c_);
  EXPECT_EQ(second.Map.StreamStatus, own->Video.UserAddress + 12 * 0x20000);
  EXPECT_EQ(second.Map.AudioHeaders, own->Audio.UserAddress + Align4(14 * 21065));
  // An unchanged pointer shows that the headers weren't moved under the running hardware.
  EXPECT_EQ(b_->VideoHeaders, headers);

  // One of two clients leaves: the capture goes on.
  ASSERT_EQ(Unmap(&a_), STATUS_SUCCESS);
  EXPECT_EQ(b_->HardwareRunning, 1u);
  EXPECT_EQ(b_->MappedClients, 1u);
  ASSERT_EQ(Unmap(&c_), STATUS_SUCCESS);
  EXPECT_EQ(b_->HardwareRunning, 0u);
  // With its descriptor gone, a second release finds nothing and must report failure without
  // disturbing the count.
  EXPECT_EQ(Unmap(&c_), STATUS_UNSUCCESSFUL);
}

TEST_F(DmaBoard, TheThirtyThirdClientIsRefused) {
  // The addresses of these objects serve as client identities, one more than there are
  // descriptors.
  FILE_OBJECT clients[BUFFER_DESCRIPTORS + 1]{};
  for (ULONG i = 0; i < BUFFER_DESCRIPTORS; ++i) ASSERT_EQ(Map(&clients[i], 0, 0).Status, STATUS_SUCCESS) << i;
  auto r = Map(&clients[BUFFER_DESCRIPTORS], 0, 0);
  EXPECT_EQ(r.Status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(b_->MappedClients, BUFFER_DESCRIPTORS);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 2 * BUFFER_DESCRIPTORS);
  // The refused client must not replace the last one that did get a mapping.
  EXPECT_EQ(b_->LastClient, &clients[BUFFER_DESCRIPTORS - 1]);
  // A place that comes free is taken again.
  ASSERT_EQ(Unmap(&clients[5]), STATUS_SUCCESS);
  EXPECT_EQ(Map(&clients[BUFFER_DESCRIPTORS], 0, 0).Status, STATUS_SUCCESS);
}

TEST_F(DmaBoard, AClientThatMapsTwiceHoldsTwoDescriptorsAndReleasesBoth) {
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  auto again = Map(&a_, 0x20000, 0);
  ASSERT_EQ(again.Status, STATUS_SUCCESS);
  EXPECT_EQ(again.Map.VideoBufferCount, 4u);  // not the only mapped one: the layout stays
  EXPECT_EQ(b_->MappedClients, 2u);
  b_->HardwareRunning = 1;
  // One call has to release both descriptors. Stopping at the first match would leave a client
  // counted and its views mapped.
  EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  EXPECT_EQ(b_->MappedClients, 0u);
  EXPECT_EQ(b_->HardwareRunning, 0u);  // reset when its last descriptor went
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);

  // The second mapping lands in a lower slot than the first: the answer names the new one.
  ASSERT_EQ(Map(&c_, 0, 0).Status, STATUS_SUCCESS);
  // c_ holds slot 0 and a_ slot 1. Once c_ leaves, the next mapping of a_ takes slot 0, below its
  // older one.
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  ASSERT_EQ(Unmap(&c_), STATUS_SUCCESS);
  auto newer = Map(&a_, 0, 0);
  ASSERT_EQ(newer.Status, STATUS_SUCCESS);
  // Slot 0 is named directly because a lookup by file object could match either descriptor. The
  // offsets are the full areas: 4 * 0x60000 = 0x180000 for video and, below, 6 * 0xC000 = 0x48000
  // for audio.
  EXPECT_EQ(newer.Map.StreamStatus, b_->BufferDescriptors[0].Video.UserAddress + 4 * 0x60000);
  EXPECT_EQ(newer.Map.AudioHeaders, b_->BufferDescriptors[0].Audio.UserAddress + 6 * 0xC000);
  EXPECT_EQ(b_->BufferDescriptors[0].FileObject, &a_);
}

TEST_F(DmaBoard, MappingsAreUndoneInTheProcessThatOwnsThem) {
  const DWORD p2 = NewProcess("owner"), p3 = NewProcess("other");
  {
    Machine::ProcessScope in(p2);
    ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
    ASSERT_EQ(MapOverlayArea(&a_).Status, STATUS_SUCCESS);
  }
  {
    Machine::ProcessScope in(p3);
    ASSERT_EQ(Map(&c_, 0, 0).Status, STATUS_SUCCESS);
  }
  // The handle passed on to another process: its release still undoes the owner's views.
  {
    // Collects verifier reports during the release. A count of zero means the views were undone
    // without one, although the caller runs in another process.
    Verifier::Capture verifier;
    Machine::ProcessScope in(p3);
    EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
    EXPECT_EQ(verifier.Count(), 0u);
    // Reaching the owner's views must not leave the caller in the owner's process afterwards.
    EXPECT_EQ(Machine::CurrentProcessId(), p3);
  }
  EXPECT_EQ(Machine::Mm::UserMappingCount(p2), 1u);  // the overlay stays until it is unmapped
  EXPECT_EQ(Machine::Mm::UserMappingCount(p3), 2u);
  // The last close, in yet another process, undoes every client's views.
  {
    Verifier::Capture verifier;
    ReleaseAllBufferDescriptors(b_);
    EXPECT_EQ(verifier.Count(), 0u);
  }
  // The total also covers the overlay view that p2 still held, so the last close has to undo that
  // one too.
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
  EXPECT_EQ(b_->MappedClients, 0u);
  EXPECT_EQ(b_->VideoHeaders, nullptr);
}

// Two callers in the dispatch routine at once: the second waits for the tables until the first
// is done with them.
TEST_F(DmaBoard, AMappingWaitsWhileAnotherCallerHoldsTheTables) {
  // Taken on the test thread, so the mapper started below must stop at the lock before it touches
  // any table.
  AcquireMappingLock(b_);
  std::atomic<bool> done{false};
  NTSTATUS status = STATUS_PENDING;
  std::thread mapper = Machine::StartThread([&] {
    status = Map(&c_, 0, 0).Status;
    done = true;
  });
  LARGE_INTEGER interval;
  // A negative interval is relative and counts units of 100 ns, so -500000 is 50 ms.
  interval.QuadPart = -50 * 10000;  // 50 ms of machine time
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(b_->MappedClients, 0u);
  // Has to come before the join, as the mapper can't finish while this thread holds the lock.
  ReleaseMappingLock(b_);
  // Waited for on the machine clock, which the mapper's own millisecond sleeps run on.
  for (int i = 0; i < 100 && !done.load(); ++i) KeDelayExecutionThread(KernelMode, FALSE, &interval);
  // The join also makes the plain status variable readable here, as the mapper has finished
  // writing it.
  mapper.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(b_->MappedClients, 1u);
}

TEST_F(DmaBoard, LastCloseResetsARunningBoard) {
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  ASSERT_EQ(Map(&c_, 0, 0).Status, STATUS_SUCCESS);
  b_->HardwareRunning = 1;
  // Two clients are still mapped, so this one call must drop both descriptors and reset the board
  // as well.
  ReleaseAllBufferDescriptors(b_);
  EXPECT_EQ(b_->HardwareRunning, 0u);
  EXPECT_EQ(FindBufferDescriptor(b_, &a_), nullptr);
  EXPECT_EQ(FindBufferDescriptor(b_, &c_), nullptr);
  EXPECT_EQ(b_->LastClient, nullptr);
}

TEST_F(DmaBoard, TheNineXFamilySharesTheKernelAddresses) {
  // Set before the first mapping, because the system family decides whether user views are made.
  // Here none are, and clients get the kernel addresses.
  b_->OsKind = LUMO_OS_WIN9X;
  auto r = Map(&a_, 0x20000, 0);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), 0u);
  EXPECT_EQ(r.Map.StreamStatus, KernelVideo() + 12 * 0x20000);
  EXPECT_EQ(r.Map.AudioHeaders, KernelAudio() + 6 * 0xC000);
  EXPECT_EQ(b_->VideoHeaders[2].UserAddress, KernelVideo() + 2 * 0x20000);
  auto o = MapOverlayArea(&c_);
  ASSERT_EQ(o.Status, STATUS_SUCCESS);
  // Addresses travel in 32-bit fields, so the kernel pointer is narrowed before comparing.
  EXPECT_EQ(o.Map.UserAddress, static_cast<ULONG>(reinterpret_cast<uintptr_t>(b_->OverlayDma.KernelAddress)));
  EXPECT_EQ(UnmapOverlayArea(&c_, o.Map.UserAddress, o.Map.MappingHandle), STATUS_SUCCESS);
  EXPECT_EQ(Unmap(&a_), STATUS_SUCCESS);
  EXPECT_EQ(b_->MappedClients, 0u);
}

TEST_F(DmaBoard, NoLayoutWithoutBuffersToLayOut) {
  ASSERT_EQ(Map(&a_, 0, 0).Status, STATUS_SUCCESS);
  // A real descriptor is needed because the prepare functions are called directly, past the checks
  // that a mapping request goes through.
  BufferDescriptor* d = FindBufferDescriptor(b_, &a_);
  LumoBufferMap answer{};
  // Counts must lie between 1 and 256. Zero would leave nothing to divide the area by, and 257 is
  // one more than the limit.
  EXPECT_FALSE(PrepareVideoHeader(b_, 0, d, &answer));
  EXPECT_FALSE(PrepareVideoHeader(b_, 257, d, &answer));
  EXPECT_FALSE(PrepareAudioHeader(b_, 0, d, &answer));
  EXPECT_FALSE(PrepareAudioHeader(b_, 257, d, &answer));
  EXPECT_TRUE(PrepareAudioHeader(b_, 256, d, &answer));
  EXPECT_EQ(answer.AudioChunkCount, 256u);
  // 294912 / 256 gives 1152 bytes, below the 4096 a mapping request would settle on, so that
  // minimum isn't applied at this level.
  EXPECT_EQ(answer.AudioChunkSize, 0x48000u / 256);
}

}  // namespace
