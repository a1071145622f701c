// The DMA areas as seen by client processes: mapping an area into the caller, the 32 buffer
// descriptors of the clients that mapped the video and audio areas, and the overlay mappings
// with their opaque handles. Passive level, in the context of the requesting process. Several
// callers may be in the dispatch routine at once, so whoever changes the descriptor and overlay
// tables holds the mapping lock: the request handlers, the last close and the freeing of an
// area take it; the other routines here expect it held.
//
// A mapping is undone in the process it was made for: a release that runs in another
// process's context (the last close, a handle passed on) attaches to the owner for it.
#pragma once

#include "BoardExtension.h"
#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

// The mapping lock; its zero state is free, so it needs no set-up. Held only for the few
// mappings of one request, so a waiter sleeps a millisecond at a time.
void AcquireMappingLock(BoardExtension* board);
void ReleaseMappingLock(BoardExtension* board);

// Maps `area` into the current process: STATUS_SUCCESS with *userAddress set, or
// STATUS_UNSUCCESSFUL with *userAddress = 0 (area not allocated, mapping refused or not valid).
// On the 9x family the user address is the kernel address.
NTSTATUS MapMemoryToUserSpace(BoardExtension* board, DmaArea* area, PULONG userAddress);
// Undoes a mapping of the current process (NT family, both values non-zero). STATUS_SUCCESS.
NTSTATUS UnmapUserMemory(BoardExtension* board, ULONG userAddress, PMDL mdl);

// Registers `fileObject` in the first free descriptor with its video mapping and, when the
// audio area exists, its audio mapping (an audio mapping that fails leaves it without one).
// FALSE when the video area is not allocated, no descriptor is free or the video mapping fails;
// nothing is left behind then. `acquired`, when given, receives the descriptor taken.
BOOLEAN AquireBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject, DmaArea* videoArea,
                               DmaArea* audioArea, BufferDescriptor** acquired = nullptr);
// The last descriptor of `fileObject` in use, or nullptr. Under the mapping lock.
BufferDescriptor* FindBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject);
// Releases every descriptor of `fileObject`; resets the board first when the last mapped
// client goes while the hardware runs. The layout is forgotten with the last mapping.
void ReleaseBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject);
// The last close (takes the lock): resets a running board, undoes every client's mappings
// (overlay mappings included) and forgets the layout.
void ReleaseAllBufferDescriptors(BoardExtension* board);
// Takes the lock. Undoes every mapping of `area` that clients hold, without touching the
// hardware (the area is about to be freed). A descriptor whose video mapping goes is released
// whole.
void UnmapAreaEverywhere(BoardExtension* board, DmaArea* area);

// The handle's cleanup (takes the lock): its descriptors and overlay mappings are released, as
// by IOCTL_LUMO_UNMAP_BUFFERS and IOCTL_LUMO_UNMAP_MEMORY.
void ReleaseHandleMappings(BoardExtension* board, PFILE_OBJECT fileObject);
// Whether `fileObject` holds a descriptor; at any level up to dispatch, without the mapping lock.
BOOLEAN HoldsBufferDescriptor(BoardExtension* board, PFILE_OBJECT fileObject);

// Maps the overlay area into the current process for `fileObject`. STATUS_SUCCESS with the
// user address and the handle, or STATUS_INSUFFICIENT_RESOURCES (no area, no free slot, the
// mapping failed).
NTSTATUS MapOverlay(BoardExtension* board, PFILE_OBJECT fileObject, PULONG userAddress, PULONG handle);
// Undoes the overlay mapping named by both values when the current process owns it:
// STATUS_SUCCESS, else STATUS_INVALID_PARAMETER and nothing changes.
NTSTATUS UnmapOverlay(BoardExtension* board, ULONG userAddress, ULONG handle);

// Without the mapping lock (the overlay set-up runs at dispatch level, in whatever process is
// current); the overlay area stays put while it is allocated.
// TRUE when [userAddress, userAddress + length) lies inside an overlay mapping that `fileObject`
// (the handle of the request) made; *physical = the overlay area's physical address + the
// offset into it.
BOOLEAN TranslateOverlayAddress(BoardExtension* board, PFILE_OBJECT fileObject, ULONG userAddress, ULONG length,
                                PULONG physical);
