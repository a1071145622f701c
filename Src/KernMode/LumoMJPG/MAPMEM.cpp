/*
 * Maps the board's DMA areas into client processes and keeps track of who holds which mapping. Two
 * tables in the board extension carry the state: buffer descriptors for video and audio, and
 * overlay slots named by handles. Both are built on the same pair of helpers, which record the
 * owning process when mapping and return to it when unmapping. Changes run under the sleeping
 * mapping lock, while the holder and handle words are also written under a spin lock, so that
 * dispatch-level lookups can read them. A mapping is therefore made before its holder is published
 * and undone after the holder is cleared.
 */
#include "MAPMEM.h"

#include <atomic>

#include "Kernel/KeAttach.h"
#include "Kernel/KeSync.h"
#include "Kernel/Mm.h"
#include "Kernel/Se.h"
#include "OsKind.h"
#include "Sync.h"
#include "Vexil.h"

namespace {

// The bits above the slot byte carry a sequence number: sequence 5 in slot 2 gives (5 << 8) | 3 =
// 0x503.
constexpr ULONG kOverlaySlotBits = 8;  // the handle's low byte: slot + 1
constexpr ULONG kOverlaySlotMask = (1u << kOverlaySlotBits) - 1;
// Keeps slot + 1 within the low byte, so it can't spill into the sequence.
static_assert(OVERLAY_MAPPINGS < kOverlaySlotMask);

// User addresses travel as 32-bit values throughout, so a wider pointer would lose its upper half
// here.
ULONG AddressOf(PVOID kernel) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(kernel)); }
PVOID PointerOf(ULONG user) { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(user)); }

// Maps `area` for the current process into `map`; FALSE leaves `map` empty.
BOOLEAN MapArea(BoardExtension* board, DmaArea* area, BufferMapping* map) {
  ULONG user = 0;
  *map = BufferMapping{};
  if (MapMemoryToUserSpace(board, area, &user) != STATUS_SUCCESS) return FALSE;
  map->Size = area->Size;
  map->UserAddress = user;
  map->Mdl = area->Mdl;
  // Remembered so that UnmapArea can attach to it later. PsGetCurrentProcess takes no reference,
  // so the mapping has to be undone before the process object goes away.
  map->Process = PsGetCurrentProcess();
  return TRUE;
}

// Undoes `map` in the process it belongs to and empties it.
void UnmapArea(BoardExtension* board, BufferMapping* map) {
  // A zero address marks an empty mapping, which makes a second call harmless and lets callers
  // pass slots that were never filled.
  if (map->UserAddress == 0) return;
  // User-mode pages can be unmapped only in the address space they were mapped into.
  if (map->Process && map->Process != PsGetCurrentProcess()) {
    KAPC_STATE state;
    KeStackAttachProcess(map->Process, &state);
    UnmapUserMemory(board, map->UserAddress, map->Mdl);
    KeUnstackDetachProcess(&state);
  } else {
    UnmapUserMemory(board, map->UserAddress, map->Mdl);
  }
  *map = BufferMapping{};
}

// Who holds a descriptor or an overlay mapping is read at dispatch level (StartIO, the overlay
// set-up): those words change under the table lock, the mappings themselves outside it.
class TableLockScope {
 public:
  // Raises to dispatch level until the scope ends, so nothing that may wait or touch user mappings
  // belongs inside it.
  explicit TableLockScope(BoardExtension* board) : board_(board) { KeAcquireSpinLock(&board_->TableLock, &irql_); }
  ~TableLockScope() { KeReleaseSpinLock(&board_->TableLock, irql_); }
  TableLockScope(const TableLockScope&) = delete;
  TableLockScope& operator=(const TableLockScope&) = delete;

 private:
  BoardExtension* board_;
  KIRQL irql_;
};

void SetHolder(BoardExtension* board, BufferDescriptor* descriptor, PFILE_OBJECT fileObject) {
  TableLockScope hold(board);
  descriptor->FileObject = fileObject;
}

// Frees an overlay slot for dispatch-level readers before its mapping is undone.
void RetireOverlay(BoardExtension* board, OverlayMapping* overlay) {
  {
    // With the handle cleared, TranslateOverlayAddress skips this slot. The inner block then drops
    // the spin lock, because unmapping user pages has to run below dispatch level.
    TableLockScope hold(board);
    overlay->Handle = 0;
    overlay->FileObject = nullptr;
  }
  UnmapArea(board, &overlay->Map);
  *overlay = OverlayMapping{};
}

void ForgetLayout(BoardExtension* board) {
  board->VideoHeaders = nullptr;
  board->StreamStatus = nullptr;
  board->AudioHeaders = nullptr;
  board->LastClient = nullptr;
}

// Undoes both mappings of a descriptor in use and frees it.
void EmptyDescriptor(BoardExtension* board, BufferDescriptor* descriptor) {
  // Comes before the unmapping, so HoldsBufferDescriptor no longer reports a client whose buffers
  // are going.
  SetHolder(board, descriptor, nullptr);
  UnmapArea(board, &descriptor->Video);
  UnmapArea(board, &descriptor->Audio);
  if (board->MappedClients > 0) --board->MappedClients;
  if (board->MappedClients == 0) ForgetLayout(board);
}

void ResetRunningBoard(BoardExtension* board) {
  if (Vexil_HardwareRunning(board)) ResetHardware(board, &board->CurrentParams);
}

// Splits the handle and accepts it only if slot, full handle, address and process agree; 0x503
// leads to slot 2. A low byte of 0 wraps to 0xFFFFFFFF and fails the range check. The sequence
// makes a handle from an earlier use of the slot miss.
OverlayMapping* FindOverlay(BoardExtension* board, ULONG userAddress, ULONG handle) {
  if (handle == 0) return nullptr;
  ULONG slot = (handle & kOverlaySlotMask) - 1;
  if (slot >= OVERLAY_MAPPINGS) return nullptr;
  OverlayMapping* overlay = &board->OverlayMaps[slot];
  if (overlay->Handle != handle || overlay->Map.UserAddress != userAddress) return nullptr;
  if (overlay->Map.Process != PsGetCurrentProcess()) return nullptr;
  return overlay;
}

}  // namespace

// Not recursive: a caller that already holds the lock would wait for itself forever. It sleeps
// while waiting, so it can't be called at dispatch level.
void AcquireMappingLock(BoardExtension* board) {
  std::atomic_ref<LONG> busy(board->MappingBusy);
  LONG expected = 0;
  while (!busy.compare_exchange_strong(expected, 1)) {
    // A failed exchange stores the value it saw in `expected`; without this reset the next round
    // would compare against 1 and take a lock that is still held.
    expected = 0;
    LARGE_INTEGER interval;
    interval.QuadPart = -10000;  // 1 ms, relative
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
}

void ReleaseMappingLock(BoardExtension* board) { std::atomic_ref<LONG>(board->MappingBusy).store(0); }

NTSTATUS MapMemoryToUserSpace(BoardExtension* board, DmaArea* area, PULONG userAddress) {
  *userAddress = 0;
  if (area->Size == 0 || !area->Mdl) return STATUS_UNSUCCESSFUL;
  if (!IsNtFamily(board->OsKind)) {
    *userAddress = AddressOf(area->KernelAddress);
    return STATUS_SUCCESS;
  }
  PVOID mapped = nullptr;
  // For UserMode, MmMapLockedPages reports failure by raising an exception, so a null check alone
  // would not catch it.
  __try {
    mapped = MmMapLockedPages(area->Mdl, UserMode);
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    return STATUS_UNSUCCESSFUL;
  }
  if (!mapped) return STATUS_UNSUCCESSFUL;
  // Page start plus the MDL's byte offset gives the buffer's first byte, whether or not the
  // returned address already includes the offset: 0x01230010 with offset 0x10 stays 0x01230010.
  PVOID user = static_cast<PUCHAR>(PAGE_ALIGN(mapped)) + MmGetMdlByteOffset(area->Mdl);
  if (!MmIsAddressValid(user)) {
    MmUnmapLockedPages(mapped, area->Mdl);
    return STATUS_UNSUCCESSFUL;
  }
  *userAddress = AddressOf(user);
  return STATUS_SUCCESS;
}

NTSTATUS UnmapUserMemory(BoardExtension* board, ULONG userAddress, PMDL mdl) {
  // On the 9x family the address is the kernel one and no mapping was made, so there is nothing to
  // undo.
  if (IsNtFamily(board->OsKind) && userAddress != 0 && mdl) MmUnmapLockedPages(PointerOf(userAddress), mdl);
  return STATUS_SUCCESS;
}

BOOLEAN AquireBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject, DmaArea* videoArea,
                               DmaArea* audioArea, BufferDescriptor** acquired) {
  if (videoArea->Size == 0) return FALSE;
  BufferDescriptor* free = nullptr;
  for (auto& descriptor : board->BufferDescriptors) {
    // The video address, not the holder, tells whether a descriptor is taken, so video has to be
    // mapped for a descriptor to count as used.
    if (descriptor.Video.UserAddress == 0) {
      free = &descriptor;
      break;
    }
  }
  if (!free) return FALSE;
  if (!MapArea(board, videoArea, &free->Video)) return FALSE;
  if (audioArea->Size != 0) MapArea(board, audioArea, &free->Audio);
  // Published only after the mappings are in place, so a failed video mapping leaves neither
  // holder nor count behind.
  SetHolder(board, free, fileObject);
  ++board->MappedClients;
  board->LastClient = fileObject;
  if (acquired) *acquired = free;
  return TRUE;
}

BufferDescriptor* FindBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject) {
  BufferDescriptor* found = nullptr;
  for (auto& descriptor : board->BufferDescriptors)
    if (descriptor.FileObject == fileObject && descriptor.Video.UserAddress != 0) found = &descriptor;
  return found;
}

void ReleaseBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject) {
  for (auto& descriptor : board->BufferDescriptors) {
    // No early exit, since one file object may hold several descriptors. With two left, both its
    // own, the first pass lowers the count from 2 to 1 and the second then resets the running
    // board before unmapping.
    if (descriptor.FileObject != fileObject || descriptor.Video.UserAddress == 0) continue;
    // The bridge must not go on writing into buffers whose last client is leaving.
    if (board->MappedClients == 1) ResetRunningBoard(board);
    EmptyDescriptor(board, &descriptor);
  }
}

void ReleaseAllBufferDescriptors(BoardExtension* board) {
  AcquireMappingLock(board);
  ResetRunningBoard(board);
  for (auto& descriptor : board->BufferDescriptors) {
    SetHolder(board, &descriptor, nullptr);
    UnmapArea(board, &descriptor.Video);
    UnmapArea(board, &descriptor.Audio);
  }
  for (auto& overlay : board->OverlayMaps) RetireOverlay(board, &overlay);
  // Set directly because the loop above bypasses EmptyDescriptor, which would otherwise keep the
  // count.
  board->MappedClients = 0;
  ForgetLayout(board);
  ReleaseMappingLock(board);
}

void UnmapAreaEverywhere(BoardExtension* board, DmaArea* area) {
  if (!area->Mdl) return;
  AcquireMappingLock(board);
  for (auto& descriptor : board->BufferDescriptors) {
    // Areas are matched by MDL. Losing video frees the whole descriptor and lowers the client
    // count; losing only audio leaves the client registered with its video.
    if (descriptor.Video.UserAddress != 0 && descriptor.Video.Mdl == area->Mdl)
      EmptyDescriptor(board, &descriptor);
    else if (descriptor.Audio.Mdl == area->Mdl)
      UnmapArea(board, &descriptor.Audio);
  }
  for (auto& overlay : board->OverlayMaps)
    if (overlay.Handle != 0 && overlay.Map.Mdl == area->Mdl) RetireOverlay(board, &overlay);
  ReleaseMappingLock(board);
}

void ReleaseHandleMappings(BoardExtension* board, PFILE_OBJECT fileObject) {
  AcquireMappingLock(board);
  ReleaseBufferDescriptor(board, fileObject);
  for (auto& overlay : board->OverlayMaps)
    if (overlay.Handle != 0 && overlay.FileObject == fileObject) RetireOverlay(board, &overlay);
  ReleaseMappingLock(board);
}

BOOLEAN HoldsBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject) {
  // Free descriptors have a null holder, so a null argument would match one of them.
  if (!fileObject) return FALSE;
  TableLockScope hold(board);
  for (const auto& descriptor : board->BufferDescriptors)
    if (descriptor.FileObject == fileObject) return TRUE;
  return FALSE;
}

NTSTATUS MapOverlay(BoardExtension* board, PFILE_OBJECT fileObject, PULONG userAddress, PULONG handle) {
  *userAddress = 0;
  *handle = 0;
  for (ULONG slot = 0; slot < OVERLAY_MAPPINGS; ++slot) {
    OverlayMapping* overlay = &board->OverlayMaps[slot];
    if (overlay->Handle != 0) continue;
    // Done before the spin lock is taken, and the slot stays invisible to lookups until its handle
    // is set. The mapping lock keeps another caller from choosing the same slot meanwhile.
    if (!MapArea(board, &board->OverlayDma, &overlay->Map)) return STATUS_INSUFFICIENT_RESOURCES;
    // The sequence part is never 0, so neither is the handle.
    board->OverlayHandleSequence = (board->OverlayHandleSequence + 1) & (0xFFFFFFFFu >> kOverlaySlotBits);
    // After 0xFFFFFF the mask wraps the sequence to 0, and it restarts at 1.
    if (board->OverlayHandleSequence == 0) board->OverlayHandleSequence = 1;
    TableLockScope hold(board);
    overlay->Handle = (board->OverlayHandleSequence << kOverlaySlotBits) | (slot + 1);
    overlay->FileObject = fileObject;
    *userAddress = overlay->Map.UserAddress;
    *handle = overlay->Handle;
    return STATUS_SUCCESS;
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS UnmapOverlay(BoardExtension* board, ULONG userAddress, ULONG handle) {
  OverlayMapping* overlay = FindOverlay(board, userAddress, handle);
  if (!overlay) return STATUS_INVALID_PARAMETER;
  RetireOverlay(board, overlay);
  return STATUS_SUCCESS;
}

BOOLEAN TranslateOverlayAddress(BoardExtension* board, PFILE_OBJECT fileObject, ULONG userAddress, ULONG length,
                                PULONG physical) {
  if (!fileObject) return FALSE;
  TableLockScope hold(board);
  for (const auto& overlay : board->OverlayMaps) {
    const BufferMapping& map = overlay.Map;
    if (overlay.Handle == 0 || overlay.FileObject != fileObject || userAddress < map.UserAddress) continue;
    ULONG offset = userAddress - map.UserAddress;
    // Comparing with the space left avoids the overflow that offset + length could have. With a
    // size of 0x1000 and offset 0xF00, a length of 0x100 fits and 0x101 does not.
    if (offset >= map.Size || length > map.Size - offset) continue;
    *physical = board->OverlayDma.PhysicalAddress.LowPart + offset;
    return TRUE;
  }
  return FALSE;
}
