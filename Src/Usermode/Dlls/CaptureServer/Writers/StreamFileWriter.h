// The abstract capture file writer that every concrete writer implements, the kinds of the data
// buffers handed to it and the result codes that cross it.
#pragma once

#include "BufferHdr.h"
#include "RiffTypes.h"
#include "Win/WinTypes.h"

// Kind of a data buffer: the low four bits of the BUFFERHDR's wFlags given to Write.
typedef WORD CHUNK_KIND;
#define CHUNK_KIND_MASK 0x000Fu
#define CHUNK_AUDIO 0u
#define CHUNK_KEYFRAME 1u
#define CHUNK_DELTAFRAME 2u
#define CHUNK_KIND6 6u
#define CHUNK_KIND8 8u

inline CHUNK_KIND ChunkKindOf(const BUFFERHDR* hdr) { return static_cast<CHUNK_KIND>(hdr->wFlags & CHUNK_KIND_MASK); }

// Result codes: 0 success, negative errors, positive successes with a warning.
#define CFW_S_OK 0
#define CFW_E_NOWRITER static_cast<LONG>(0xA300C301u)     // the front has no concrete writer
#define CFW_E_NOTOPEN static_cast<LONG>(0xA300C302u)      // file or stream not open
#define CFW_E_NOSTARTCODE static_cast<LONG>(0xA300C303u)  // MPEG video without the expected start code
#define CFW_E_STREAMTYPE static_cast<LONG>(0xA300C304u)   // AddStream with an unknown twocc
#define CFW_E_CHUNKID static_cast<LONG>(0xA300C305u)      // unknown stream id, or a second stream of a kind
#define CFW_E_CREATE static_cast<LONG>(0xA300C306u)       // the file cannot be created
#define CFW_E_WRITE static_cast<LONG>(0xA300C307u)        // a write failed, or not supported here
#define CFW_S_NEAR4GB static_cast<LONG>(0x2300C301u)      // AVI 1.0 file near 4 GB; the data was written
#define CFW_S_CLOSED4GB static_cast<LONG>(0x2300C302u)    // AVI 1.0 file at 4 GB: written, finished and closed

// Stream twoccs: the two characters that end a stream's data chunk ids, as a little-endian word.
constexpr WORD kTwoccPg = 0x4750;  // "PG"
inline bool IsVideoTwocc(WORD twocc) { return twocc == kTwoccDc || twocc == kTwoccDb || twocc == kTwoccPg; }
inline bool IsAudioTwocc(WORD twocc) { return twocc == kTwoccWb; }

class CStreamFileWriter {
 public:
  CStreamFileWriter() = default;
  virtual ~CStreamFileWriter() = default;
  CStreamFileWriter(const CStreamFileWriter&) = delete;
  CStreamFileWriter& operator=(const CStreamFileWriter&) = delete;

  // Once per stream, after Open and before the first Write. The format header's data and length
  // give the stream format; scale and rate the time base (0 in either: the writer's default).
  // *streamId is 0 first and the new stream's id on success.
  virtual LONG AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) = 0;
  virtual LONG Open(LPCSTR fileName, LONG microSecPerFrame) = 0;
  virtual LONG WriteSpecial(FOURCC fcc, void* param) = 0;
  // Reads only the data pointer, the length and the CHUNK_KIND of the header; the data is fully
  // written or an error returned before the call returns, and it is never changed.
  virtual LONG Write(DWORD streamId, BUFFERHDR* data) = 0;
  virtual LONG Close() = 0;
  virtual BOOL IsOpen() = 0;
};
