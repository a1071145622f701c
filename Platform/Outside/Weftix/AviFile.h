// CAviFile: one AVI file opened for reading. It walks the RIFF pieces (the 'AVI ' piece and the
// OpenDML 'AVIX' pieces), reads the main and stream headers and builds every kept stream's list
// of samples from the OpenDML super and standard indexes, else from 'idx1', else by walking the
// 'movi' lists. Every length, offset and count taken from the file is checked against the file
// and against the chunk that holds it; what does not fit fails the open.
#pragma once

#include <string>
#include <vector>

#include "AviFileFormat.h"
#include "Win/WinTypes.h"

typedef LONGLONG REFERENCE_TIME;

struct AviSample {
  LONGLONG llData;  // file position of the data, after its chunk header
  DWORD cbData;
  LONGLONG llUnit;  // stream units (frames, or audio samples) before this one
};

class CAviStream {
 public:
  DWORD m_dwNumber = 0;  // the stream's number in chunk ids ("01wb")
  AVIStreamHeader m_Head{};
  std::vector<BYTE> m_Format;
  std::vector<AviSample> m_Samples;
  LONGLONG m_llUnits = 0;  // units of all samples

  DWORD UnitsOf(const AviSample& s) const { return m_Head.dwSampleSize ? s.cbData / m_Head.dwSampleSize : 1; }
  // Time of a unit count from the stream's start (dwStart counted in).
  REFERENCE_TIME UnitTime(LONGLONG unit) const;
  REFERENCE_TIME SampleTime(size_t i) const { return UnitTime(m_Samples[i].llUnit); }
  REFERENCE_TIME SampleEnd(size_t i) const;
  REFERENCE_TIME Length() const { return UnitTime(m_llUnits); }
  // First sample whose end lies after `time`; the sample count when none.
  size_t SampleAt(REFERENCE_TIME time) const;
};

class CAviFile {
 public:
  static constexpr DWORD kMaxSampleBytes = 8u << 20;  // a larger chunk cannot be held in the cache

  CAviFile() = default;
  ~CAviFile();
  CAviFile(const CAviFile&) = delete;
  CAviFile& operator=(const CAviFile&) = delete;

  LONG Open(const std::string& name);
  void Close();

  HANDLE Handle() const { return m_hFile; }
  const std::string& Name() const { return m_Name; }
  const MainAVIHeader& Main() const { return m_Main; }
  CAviStream* Stream(FOURCC type);
  REFERENCE_TIME Length() const;
  BOOL IsOpenDml() const { return m_bOpenDml; }

 private:
  struct Chunk {
    FOURCC id = 0;
    DWORD size = 0;
    LONGLONG data = 0;  // first byte after the header
    FOURCC listType = 0;
    LONGLONG End() const { return data + size; }
    LONGLONG Next() const { return data + size + (size & 1); }
  };
  struct Range {
    LONGLONG from, to;
  };

  BOOL ReadAt(LONGLONG position, void* buffer, DWORD bytes) const;
  LONG ReadChunk(LONGLONG position, LONGLONG limit, Chunk& chunk) const;
  LONG ReadBody(const Chunk& chunk, std::vector<BYTE>& body) const;
  LONG WalkPieces();
  LONG WalkPiece(const Chunk& piece, BOOL first);
  LONG ReadHeaderList(const Chunk& hdrl);
  LONG ReadStreamList(const Chunk& strl, DWORD number);
  LONG ReadStreamHeader(const Chunk& strh, CAviStream& stream) const;
  LONG ReadStreamFormat(const Chunk& strf, CAviStream& stream) const;

  // Index readers (AviIndex.cpp).
  LONG BuildIndexes();
  LONG ReadSuperIndex(CAviStream& stream, const Chunk& indx);
  LONG ReadStandardIndex(CAviStream& stream, LONGLONG position, DWORD size);
  LONG ReadOldIndex();
  LONG ScanMovi();
  LONG AddSample(CAviStream& stream, LONGLONG data, DWORD size);
  CAviStream* StreamOfChunk(FOURCC id);
  BOOL InMovi(LONGLONG from, LONGLONG to) const;

  std::string m_Name;
  HANDLE m_hFile = nullptr;
  LONGLONG m_llSize = 0;
  MainAVIHeader m_Main{};
  BOOL m_bOpenDml = FALSE;
  std::vector<CAviStream> m_Streams;  // the first 'vids' and the first 'auds' stream
  std::vector<Chunk> m_SuperIndexes;  // 'indx' of each kept stream, id 0 when none
  std::vector<Range> m_Movi;          // every 'movi' list's data, from its list type on
  Chunk m_Idx1;
  BOOL m_bHaveIdx1 = FALSE;
};
