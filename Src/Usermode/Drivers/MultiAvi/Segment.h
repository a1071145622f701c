// The driver's own MCI command MCI_SEGMENT: a client builds and edits the reader's list of
// segments (stretches of several AVI files played as one), restarts or re-initialises the
// reader, reopens the channels after the material changed, and asks for the compression of
// the open video format. Every call names exactly one sub-command as its whole dwFlags value.
#pragma once

#include <cstddef>

#include "AviSource.h"
#include "VideoChannel.h"

constexpr UINT MCI_SEGMENT = 0x0C2A;  // the MCI user-message base 0x0C00 + 0x2A

// Sub-commands.
constexpr DWORD MCI_SEGMENT_STOP = 0x10000;
constexpr DWORD MCI_SEGMENT_INIT = 0x20000;
constexpr DWORD MCI_SEGMENT_RESET = 0x40000;
constexpr DWORD MCI_SEGMENT_ADD = 0x80000;
constexpr DWORD MCI_SEGMENT_DELETE = 0x100000;
constexpr DWORD MCI_SEGMENT_NEXT = 0x200000;
constexpr DWORD MCI_SEGMENT_REOPEN_DV = 0x400000;
constexpr DWORD MCI_SEGMENT_GETCOMPRESSION = 0x800000;

// Stream flags, the result of opening the channels.
constexpr DWORD MCI_SEGMENT_HAS_VIDEO = 1;
constexpr DWORD MCI_SEGMENT_VIDEO_OPEN = 2;
constexpr DWORD MCI_SEGMENT_HAS_AUDIO = 4;
constexpr DWORD MCI_SEGMENT_AUDIO_OPEN = 8;
// Results of the list sub-commands.
constexpr DWORD MCI_SEGMENT_ADD_FAILED = 16;
constexpr DWORD MCI_SEGMENT_DELETE_FAILED = 32;
constexpr DWORD MCI_SEGMENT_END = 64;

constexpr size_t MCI_SEGMENT_NAME_CHARS = 260;

// The command's parameter block. It has no callback field: the command never notifies, and
// the dispatcher must record no callback window from its first word (the file name's start).
struct MCI_SEGMENT_PARMS {
  char szFile[MCI_SEGMENT_NAME_CHARS];  // zero-terminated within its buffer
  LONG lFileValue;                      // kept with the segment by the reader
  LONGLONG llFileFrom;                  // start within the file
  LONGLONG llFileTo;                    // end within the file
  LONG lIndex;
  DWORD dwPad1;
  LONGLONG llFrom;                      // start of the segment in the whole material
  LONGLONG llTo;                        // end of the segment in the whole material
  DWORD dwResult;                       // 0 before every sub-command
  DWORD dwPad2;
};
static_assert(sizeof(MCI_SEGMENT_PARMS) == 312);
static_assert(offsetof(MCI_SEGMENT_PARMS, lFileValue) == 260 && offsetof(MCI_SEGMENT_PARMS, llFileFrom) == 264);
static_assert(offsetof(MCI_SEGMENT_PARMS, llFileTo) == 272 && offsetof(MCI_SEGMENT_PARMS, lIndex) == 280);
static_assert(offsetof(MCI_SEGMENT_PARMS, llFrom) == 288 && offsetof(MCI_SEGMENT_PARMS, llTo) == 296);
static_assert(offsetof(MCI_SEGMENT_PARMS, dwResult) == 304);

// The MCI errors the command leaves (numbered as the MCI layer numbers them).
constexpr DWORD kSegmentErrDriverInternal = 272;       // the reader refused a list change
constexpr DWORD kSegmentErrUnsupported = 274;          // no such sub-command
constexpr DWORD kSegmentErrNullParameterBlock = 297;   // no parameter block

// What the command needs of the instance.
class CSegmentHost {
 public:
  virtual CAVISource& Source() = 0;
  // A worker thread runs (playing or paused).
  virtual BOOL Playing() = 0;
  // MCI_STOP.
  virtual void StopPlay() = 0;
  // Opens the channels that fit the material (reopen: closes both and the board drivers
  // first); fills the stream flags and answers the MCI error.
  virtual DWORD OpenChannels(DWORD* streamFlags, BOOL reopen) = 0;
  virtual CVideoChannel& Video() = 0;

 protected:
  ~CSegmentHost() = default;
};

// Runs the sub-command of `flags`; answers the notification code (1 success, 8 failure) and
// leaves the MCI error in `*error`.
DWORD OnSegment(CSegmentHost& host, DWORD flags, MCI_SEGMENT_PARMS* parms, DWORD* error);
