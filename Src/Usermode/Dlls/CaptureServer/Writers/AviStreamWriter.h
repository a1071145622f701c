// The AVI writer: RIFF 'AVI ' with the header list, one stream list per stream, a 'movi' list
// whose first data byte lands on an 8 KB boundary, and the 'idx1' index (AVI 1.0); or OpenDML
// files with super and standard indexes, 'odml'/'dmlh' and further RIFF 'AVIX' pieces. Headers
// are written with what is known at open time and rewritten in place at close.
#pragma once

#include "AviFormat.h"
#include "Mfc/AfxTempl.h"
#include "RiffGenerator.h"
#include "StreamFileWriter.h"

typedef LONG AVI_WRITER_MODE;
#define AVI_MODE_UNDECIDED (-1)
#define AVI_MODE_ODML_IDX1 0  // OpenDML indexes and the first RIFF's 'idx1'
#define AVI_MODE_AVI10 1      // AVI 1.0: 'idx1' only
#define AVI_MODE_ODML 2       // OpenDML indexes only

// WriteSpecial requests.
constexpr FOURCC kFccSpecialOdml = kFccOdml;
constexpr FOURCC kFccSpecialIdx1 = kFccIdx1;
constexpr FOURCC kFccSpecialJunk = kFccJunk;

// AVI 1.0 size limits: past the first a Write warns, past the second the file is finished and
// closed. Both are checked against the file as it will stand with its 'idx1' written.
constexpr LONGLONG kAviNear4GB = 0xFFAFFFFFll;
constexpr LONGLONG kAviClosed4GB = 0xFFDFFFFFll;
// The end a RIFF may reach before its 32-bit size wraps.
constexpr LONGLONG kAviRiffMaxEnd = 0xFFFFFFFFll;
// Worst-case 'JUNK' before the 16-byte aligned 'idx1' header.
constexpr LONGLONG kIdx1PadReserve = 24;

constexpr DWORD kAviPaddingGranularity = 512;
constexpr DWORD kAviStreamQuality = 10000;
// The 'movi' list asks for its first data chunk here, so that the chunk's data lands at 8192.
constexpr LONGLONG kMoviRequestedPosition = 8188;
constexpr LONG kNtscFrameTime = 33367;
constexpr LONG kNtscFrameTimeShort = 33366;
constexpr DWORD kNtscScale = 100;
constexpr DWORD kNtscRate = 2997;
constexpr DWORD kMicrosecondsPerSecond = 1000000;

struct AVISTREAMENTRY {
  AVIStreamHeader strh;
  FOURCC ckid;          // the stream's data chunk id ("00dc")
  LONGLONG llStrhPos;   // header of its 'strh' chunk
};

class CAviStreamWriter : public CStreamFileWriter {
 public:
  CAviStreamWriter();
  ~CAviStreamWriter() override;

  LONG AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) override;
  LONG Open(LPCSTR fileName, LONG microSecPerFrame) override;
  LONG WriteSpecial(FOURCC fcc, void* param) override;
  LONG Write(DWORD streamId, BUFFERHDR* data) override;
  LONG Close() override;
  BOOL IsOpen() override { return m_generator.IsOpen(); }

  // Smaller thresholds than the real ones, so that small files reach them (tests, media).
  void SetSplitThreshold(LONGLONG bytes) { m_generator.SetSplitThreshold(bytes); }
  void Set4GBLimits(LONGLONG nearLimit, LONGLONG closedLimit, LONGLONG riffMaxEnd = kAviRiffMaxEnd) {
    m_llNearLimit = nearLimit;
    m_llClosedLimit = closedLimit;
    m_llRiffMaxEnd = riffMaxEnd;
  }

  AVI_WRITER_MODE GetMode() const { return m_mode; }
  const MainAVIHeader& GetMainHeader() const { return m_avih; }
  DWORD GetGrandFrames() const { return m_dmlh.dwGrandFrames; }
  const CLRiffGenerator& GetGenerator() const { return m_generator; }

 private:
  AVISTREAMENTRY* FindStream(FOURCC ckid);
  void CountChunk(AVISTREAMENTRY* stream, DWORD length);
  LONG BeginMovi();
  BOOL WriteOdmlList();
  BOOL EndList(FOURCC fccType);
  BOOL EndStreamList();
  BOOL RewriteHeaders();
  BOOL RewriteAt(LONGLONG header, const void* data, DWORD size);
  // The end of the first RIFF as it would stand with its 'idx1' written after `extra` more bytes
  // and `extraEntries` more entries.
  LONGLONG ProjectedEnd(LONGLONG extra, LONGLONG extraEntries) const;
  LONG CheckLimits();
  void Reset();

  CLRiffGenerator m_generator;
  FOURCC m_fccCurrentList;  // "hdrl", "strl", "movi", or 0
  MainAVIHeader m_avih;
  LONGLONG m_llAvihPos;
  AVIEXTHEADER m_dmlh;
  LONGLONG m_llDmlhPos;  // 0: none written
  CArray<AVISTREAMENTRY, AVISTREAMENTRY&> m_aStreams;
  AVI_WRITER_MODE m_mode;
  LONG m_lMicroSecPerFrame;
  LONGLONG m_llNearLimit;
  LONGLONG m_llClosedLimit;
  LONGLONG m_llRiffMaxEnd;
};
