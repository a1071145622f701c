// The DMA areas, the per-client user mappings and the buffer layout: the device extension's
// part owned by Memalloc, MAPMEM and buffer.
#pragma once

#include "Kernel/IoTypes.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// One physically contiguous area, allocated at device start and kept until device stop.
struct DmaArea {
  ULONG Count;       // buffers (video) or chunks (audio) of the current layout
  ULONG Size;        // bytes of the area; 0 while not allocated
  ULONG BufferSize;  // bytes of one buffer or chunk
  PVOID KernelAddress;
  PHYSICAL_ADDRESS PhysicalAddress;
  PMDL Mdl;  // describes the whole area, pages locked
};

// Area sizes and the layout every start begins with.
inline constexpr ULONG VIDEO_AREA_SIZE = 0x182000;
inline constexpr ULONG VIDEO_INITIAL_COUNT = 4;
inline constexpr ULONG VIDEO_LARGEST_BUFFER = LUMO_VIDEO_BUFFER_MAX;  // 0x60000
inline constexpr ULONG AUDIO_AREA_SIZE = 0x49000;
inline constexpr ULONG AUDIO_INITIAL_COUNT = 6;
inline constexpr ULONG AUDIO_LARGEST_CHUNK = LUMO_AUDIO_CHUNK_DEFAULT;  // 0xC000
inline constexpr ULONG AUDIO_CHUNK_BYTES = 0x48000;                     // room for chunks
inline constexpr ULONG OVERLAY_AREA_SIZE = LUMO_OVERLAY_AREA_SIZE;      // 768 x 576 bytes
inline constexpr ULONG DMA_HIGHEST_ADDRESS = 0xFFFFFFFF;               // the bridge addresses 32 bits

inline constexpr ULONG BUFFER_DESCRIPTORS = 32;  // clients mapped at once per board
inline constexpr ULONG OVERLAY_MAPPINGS = 32;    // overlay mappings handed out at once per board

// One area as mapped into one client. Process is the process the mapping lives in (the
// mapping can only be undone there); on the 9x family the user address is the kernel address.
struct BufferMapping {
  ULONG Size;
  ULONG UserAddress;  // 0: not mapped
  PMDL Mdl;
  PEPROCESS Process;
};

// A client that mapped the buffers: free while its video user address is 0.
struct BufferDescriptor {
  PFILE_OBJECT FileObject;
  BufferMapping Video;
  BufferMapping Audio;
};

// An overlay mapping handed out by IOCTL_LUMO_MAP_OVERLAY; free while Handle is 0. The handle
// user mode gets is opaque: the slot in the low byte and a per-board sequence above it, so a
// stale or guessed handle does not name a live mapping by accident.
struct OverlayMapping {
  ULONG Handle;
  PFILE_OBJECT FileObject;
  BufferMapping Map;
};
