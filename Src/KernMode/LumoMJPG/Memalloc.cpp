/*
 * Takes and gives back the contiguous memory behind the video, audio and overlay areas and the
 * code table. All of it passes through TakeContiguous and GiveContiguous, which keep memory,
 * descriptor list and page lock together. A DmaArea counts as allocated while its Size is nonzero,
 * so Size is set only after everything else has succeeded. The video allocation also resets the
 * client bookkeeping, and it succeeds only if the code table does too.
 */
#include "Memalloc.h"

#include <cstring>

#include "Kernel/Mm.h"
#include "MAPMEM.h"

namespace {

// Contiguous memory below 4 GB with its physical address and a locked descriptor list. The
// memory is zeroed: it is shown to user mode, and whatever the system left in it is not ours
// to show. FALSE after giving back whatever was taken.
BOOLEAN TakeContiguous(BoardExtension* board, ULONG size, PVOID* kernel, PHYSICAL_ADDRESS* physical, PMDL* mdl) {
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = DMA_HIGHEST_ADDRESS;
  PVOID memory = MmAllocateContiguousMemory(size, highest);
  if (!memory) return FALSE;
  memset(memory, 0, size);
  PMDL list = IoAllocateMdl(memory, size, FALSE, FALSE, nullptr);
  if (!list) {
    MmFreeContiguousMemory(memory);
    return FALSE;
  }
  // This is the last step that can fail. The outputs are written only after it, so on FALSE they
  // still hold what the caller had there.
  if (LockBuffer(board, list) != STATUS_SUCCESS) {
    IoFreeMdl(list);
    MmFreeContiguousMemory(memory);
    return FALSE;
  }
  *kernel = memory;
  *physical = MmGetPhysicalAddress(memory);
  *mdl = list;
  return TRUE;
}

// Pages are unlocked while the list still describes them, and the memory goes back last.
void GiveContiguous(PVOID kernel, PMDL mdl) {
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(kernel);
}

BOOLEAN TakeArea(BoardExtension* board, DmaArea* area, ULONG size) {
  // Marks the area as not allocated during the attempt. An area that still holds memory must go
  // through GiveArea first, as nothing is released here.
  area->Size = 0;
  if (!TakeContiguous(board, size, &area->KernelAddress, &area->PhysicalAddress, &area->Mdl)) {
    // TakeContiguous leaves its outputs alone on failure, so older values are cleared here.
    area->KernelAddress = nullptr;
    area->Mdl = nullptr;
    area->PhysicalAddress.QuadPart = 0;
    return FALSE;
  }
  area->Size = size;
  return TRUE;
}

void GiveArea(BoardExtension* board, DmaArea* area) {
  if (area->Size == 0) return;
  UnmapAreaEverywhere(board, area);
  GiveContiguous(area->KernelAddress, area->Mdl);
  // Only the fields describing the memory are cleared; Count and BufferSize keep their values.
  area->Size = 0;
  area->KernelAddress = nullptr;
  area->Mdl = nullptr;
  area->PhysicalAddress.QuadPart = 0;
}

BOOLEAN TakeCodeTable(BoardExtension* board) {
  PVOID kernel;
  PHYSICAL_ADDRESS physical;
  PMDL mdl;
  if (!TakeContiguous(board, CODE_TABLE_SIZE, &kernel, &physical, &mdl)) return FALSE;
  auto* table = static_cast<LumoCodeTable*>(kernel);
  // The table carries its own list and physical address, which is how GiveCodeTable can free it
  // from the pointer alone.
  table->Mdl = mdl;
  table->PhysicalAddress = physical;
  // Zeroed memory would name buffer 0, a real buffer, in each slot, so the slots are marked empty
  // before the board gets the pointer.
  for (ULONG slot = 0; slot < CODE_TABLE_SLOTS; ++slot) {
    table->SlotBuffer[slot] = CODE_TABLE_NO_BUFFER;
    table->StatCom[slot] = STAT_COM_UNUSED;
  }
  board->CodeTable = table;
  return TRUE;
}

void GiveCodeTable(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table) return;
  board->CodeTable = nullptr;
  // The list pointer lies inside the memory being freed; it is read as an argument before the call
  // releases that memory.
  GiveContiguous(table, table->Mdl);
}

}  // namespace

NTSTATUS LockBuffer(BoardExtension*, PMDL mdl) {
  // Kernel memory does not fault here, but a probe that raises must not take the system down
  // on either family: both lock inside an exception frame.
  __try {
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    return STATUS_NO_SUCH_DEVICE;
  }
  return STATUS_SUCCESS;
}

NTSTATUS AllocateVideoDmaBuffer(BoardExtension* board) {
  DmaArea* video = &board->VideoDma;
  board->LargestVideoBufferSize = VIDEO_LARGEST_BUFFER;
  video->BufferSize = VIDEO_LARGEST_BUFFER;
  video->Count = VIDEO_INITIAL_COUNT;
  if (!TakeArea(board, video, VIDEO_AREA_SIZE)) return STATUS_NO_SUCH_DEVICE;
  // Set only once the memory exists: a size of 0 makes ModeCodec refuse picture requests.
  board->VideoBufferSize = video->BufferSize;

  memset(board->BufferDescriptors, 0, sizeof board->BufferDescriptors);
  board->MappedClients = 0;
  board->LastClient = nullptr;
  // These stay null until buffers are laid out, and the capture code tests them before use.
  board->VideoHeaders = nullptr;
  board->StreamStatus = nullptr;

  if (!TakeCodeTable(board)) {
    GiveArea(board, video);
    board->VideoBufferSize = 0;
    return STATUS_NO_SUCH_DEVICE;
  }
  return STATUS_SUCCESS;
}

NTSTATUS AllocateAudioBuffer(BoardExtension* board) {
  DmaArea* audio = &board->AudioDma;
  audio->Count = AUDIO_INITIAL_COUNT;
  audio->BufferSize = AUDIO_LARGEST_CHUNK;
  board->AudioHeaders = nullptr;
  if (!TakeArea(board, audio, AUDIO_AREA_SIZE)) return STATUS_NO_SUCH_DEVICE;
  return STATUS_SUCCESS;
}

NTSTATUS AllocateOverlayDmaBuffer(BoardExtension* board) {
  DmaArea* overlay = &board->OverlayDma;
  overlay->Count = 1;
  overlay->BufferSize = OVERLAY_AREA_SIZE;
  if (!TakeArea(board, overlay, OVERLAY_AREA_SIZE)) return STATUS_NO_SUCH_DEVICE;
  return STATUS_SUCCESS;
}

NTSTATUS FreeVideoDmaBuffer(BoardExtension* board) {
  GiveArea(board, &board->VideoDma);
  GiveCodeTable(board);
  board->VideoBufferSize = 0;
  // Null tells the capture and codec code that no buffers are mapped.
  board->VideoHeaders = nullptr;
  board->StreamStatus = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS FreeAudioBuffer(BoardExtension* board) {
  GiveArea(board, &board->AudioDma);
  board->AudioHeaders = nullptr;
  return STATUS_SUCCESS;
}

NTSTATUS FreeOverlayDmaBuffer(BoardExtension* board) {
  GiveArea(board, &board->OverlayDma);
  return STATUS_SUCCESS;
}
