/*
 * Serves the device-control requests that map the DMA buffers and the overlay into a client
 * process and undo those mappings. The entry points that read or write the system buffer check its
 * length first; each then does its work under the mapping lock and releases it on a single path,
 * so the Locked helpers may return early. Request and answer share one system buffer, so input is
 * copied out before an answer goes in. IoStatus.Information starts at 0 and changes only once an
 * answer is in place.
 */
#include "MapIoctl.h"

#include <cstring>

#include "Kernel/IoManager.h"
#include "LumoIoctl.h"
#include "MAPMEM.h"
#include "buffer.h"

namespace {

PFILE_OBJECT CallerOf(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->FileObject; }
ULONG InputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength; }
ULONG OutputLength(PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

// Rounded up to a multiple of 4, then held within [BUFFER_MIN_WANTED, largest].
ULONG WantedSize(ULONG wanted, ULONG largest) {
  if (wanted == 0 || wanted > largest) return largest;  // also keeps the rounding from wrapping
  // Adding 3 and clearing the low two bits rounds up: 5001 becomes 5004, while 5004 stays.
  wanted = (wanted + 3) & ~3u;
  if (wanted < BUFFER_MIN_WANTED) wanted = BUFFER_MIN_WANTED;
  // Rounding or the minimum can lift the value past `largest`, so the upper bound is applied last
  // and wins.
  if (wanted > largest) wanted = largest;
  return wanted;
}

// Drops whatever a failed audio layout left in the answer, so that the request can still succeed
// with video alone.
void ClearAudioAnswer(LumoBufferMap* answer) {
  answer->AudioChunkSize = 0;
  answer->AudioChunkCount = 0;
  answer->AudioHeaders = 0;
}

}  // namespace

namespace {

NTSTATUS MapBuffersLocked(BoardExtension* board, PIRP irp) {
  void* system = irp->AssociatedIrp.SystemBuffer;
  LumoBufferRequest request;
  memcpy(&request, system, sizeof request);  // the answer overwrites it

  PFILE_OBJECT client = CallerOf(irp);
  BufferDescriptor* descriptor = nullptr;
  if (!AquireBufferDescriptor(board, client, &board->VideoDma, &board->AudioDma, &descriptor))
    return STATUS_INSUFFICIENT_RESOURCES;
  // A sole client may choose the layout. With others mapped, the current counts are passed on
  // below and the requested sizes have no effect.
  const bool only = board->MappedClients == 1;

  // The answer speaks of the mapping just made, also for a client that maps a second time.
  LumoBufferMap answer{};
  const ULONG largest = board->LargestVideoBufferSize;
  const ULONG videoSize = WantedSize(request.VideoBufferSize, largest);
  // The area's full size is split into whole buffers: asking for half of the largest size doubles
  // the count.
  const ULONG videoCount = only ? VIDEO_INITIAL_COUNT * largest / videoSize : board->VideoDma.Count;
  if (!PrepareVideoHeader(board, videoCount, descriptor, &answer)) {
    // Only the first client on an idle board gets here: it holds no other descriptor.
    ReleaseBufferDescriptor(board, client);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  if (request.AudioChunkSize != LUMO_AUDIO_CHUNK_NONE) {
    const ULONG chunk = WantedSize(request.AudioChunkSize, AUDIO_LARGEST_CHUNK);
    const ULONG audioCount = only ? AUDIO_CHUNK_BYTES / chunk : board->AudioDma.Count;
    if (!PrepareAudioHeader(board, audioCount, descriptor, &answer)) ClearAudioAnswer(&answer);
  }

  memcpy(system, &answer, sizeof answer);
  // The I/O manager copies this many bytes of the system buffer back to the caller.
  irp->IoStatus.Information = sizeof answer;
  return STATUS_SUCCESS;
}

NTSTATUS MapOverlayLocked(BoardExtension* board, PIRP irp) {
  LumoOverlayMap answer{};
  NTSTATUS status = MapOverlay(board, CallerOf(irp), &answer.UserAddress, &answer.MappingHandle);
  if (status != STATUS_SUCCESS) return status;
  answer.Size = board->OverlayDma.Size;
  memcpy(irp->AssociatedIrp.SystemBuffer, &answer, sizeof answer);
  irp->IoStatus.Information = sizeof answer;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS IoctlMapBuffers(BoardExtension* board, PIRP irp) {
  irp->IoStatus.Information = 0;
  if (InputLength(irp) < LUMO_BUFFER_REQUEST_SIZE || OutputLength(irp) < LUMO_BUFFER_MAP_SIZE)
    return STATUS_INVALID_PARAMETER;
  AcquireMappingLock(board);
  NTSTATUS status = MapBuffersLocked(board, irp);
  ReleaseMappingLock(board);
  return status;
}

NTSTATUS IoctlUnmapBuffers(BoardExtension* board, PIRP irp) {
  irp->IoStatus.Information = 0;
  PFILE_OBJECT client = CallerOf(irp);
  AcquireMappingLock(board);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  // Lookup and release share one hold of the lock, so the descriptor cannot disappear between
  // them.
  if (FindBufferDescriptor(board, client)) {
    ReleaseBufferDescriptor(board, client);
    status = STATUS_SUCCESS;
  }
  ReleaseMappingLock(board);
  return status;
}

NTSTATUS IoctlMapOverlay(BoardExtension* board, PIRP irp) {
  irp->IoStatus.Information = 0;
  if (OutputLength(irp) < LUMO_OVERLAY_MAP_SIZE) return STATUS_INVALID_PARAMETER;
  AcquireMappingLock(board);
  NTSTATUS status = MapOverlayLocked(board, irp);
  ReleaseMappingLock(board);
  return status;
}

NTSTATUS IoctlUnmapMemory(BoardExtension* board, PIRP irp) {
  irp->IoStatus.Information = 0;
  if (InputLength(irp) < LUMO_OVERLAY_MAP_SIZE) return STATUS_INVALID_PARAMETER;
  // The request has the layout of the overlay answer, so a client can hand back what it received;
  // Size is not read.
  LumoOverlayMap request;
  memcpy(&request, irp->AssociatedIrp.SystemBuffer, sizeof request);
  AcquireMappingLock(board);
  NTSTATUS status = UnmapOverlay(board, request.UserAddress, request.MappingHandle);
  ReleaseMappingLock(board);
  return status;
}
