// The split of the video and audio areas into buffers, with the shared header tables behind
// them and the bridge's fragment entries in the code table. A new layout is made only while
// the hardware is idle and at most one client is mapped, so the interrupt side never sees it
// change under it; otherwise the answer describes the layout in force, seen from the caller.
// Passive level.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr ULONG BUFFER_MIN_WANTED = 4096;  // smallest video buffer or audio chunk asked for

// Video: fills StreamStatus, VideoBufferSize, VideoBufferCount and VideoHeaders of `answer`
// with the client's user addresses. FALSE for a count of 0 or a layout of more than 256
// buffers (sizes below 6144 bytes).
BOOLEAN PrepareVideoHeader(BoardExtension* board, ULONG count, BufferDescriptor* descriptor, LumoBufferMap* answer);
// Audio: fills the three audio fields. FALSE for a count of 0, more than 256 chunks, or a
// client without an audio mapping.
BOOLEAN PrepareAudioHeader(BoardExtension* board, ULONG count, BufferDescriptor* descriptor, LumoBufferMap* answer);
// Kept for its callers; the audio chunks need no hardware list in this design. TRUE.
BOOLEAN PrepareHardwareAudioBufferList(BoardExtension* board, ULONG value);
