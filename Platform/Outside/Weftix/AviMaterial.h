// CAviMaterial: the segments of AVI files that the reader plays as one piece of material, and
// the read windows of each file. A segment is a stretch [file from, file to) of one file; the
// segments follow each other without gaps in the material's time. A stream's samples in the
// material are numbered from 0 (its ordinals) across all segments.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AviFile.h"
#include "Win/WinTypes.h"

// A run of neighbouring chunks of one file that is read into the cache in one piece.
struct AviWindow {
  LONGLONG llFrom;
  DWORD cbBytes;
};

struct AviMaterialFile {
  std::unique_ptr<CAviFile> file;
  std::vector<AviWindow> windows;
  std::map<FOURCC, std::vector<DWORD>> windowOf;  // per stream type: the window of each sample
};

struct AviSegment {
  std::string name;
  LONG value = 0;
  LONGLONG fileFrom = 0, fileTo = 0;   // as given; fileTo <= 0 means the end of the file
  AviMaterialFile* file = nullptr;
  REFERENCE_TIME tStart = 0, tEnd = 0;  // the stretch played, in the file's time
  REFERENCE_TIME from = 0, to = 0;      // the same in the material's time
  std::map<FOURCC, std::pair<size_t, size_t>> samples;  // per stream type: [first, end) in the file
};

class CAviMaterial {
 public:
  static constexpr DWORD kWindowBytes = 1u << 20;

  LONG Add(const std::string& name, LONG value, LONGLONG fileFrom, LONGLONG fileTo, LONG index);
  LONG Delete(LONG index, LONGLONG from, LONGLONG to);
  // Forgets every segment; with `closeFiles` the files too.
  void Clear(BOOL closeFiles);

  size_t SegmentCount() const { return m_Segments.size(); }
  const AviSegment& Segment(size_t k) const { return m_Segments[k]; }
  REFERENCE_TIME Length() const { return m_Segments.empty() ? 0 : m_Segments.back().to; }
  // The first segment's file gives the material its streams, headers and formats.
  CAviFile* First() const { return m_Segments.empty() ? nullptr : m_Segments.front().file->file.get(); }
  const std::vector<std::unique_ptr<AviMaterialFile>>& Files() const { return m_Files; }

  // Ordinals of a stream: count, where one lies, its times, the one playing at a time.
  LONGLONG Count(FOURCC type) const;
  BOOL Locate(FOURCC type, LONGLONG ordinal, size_t* segment, size_t* sample) const;
  REFERENCE_TIME Start(FOURCC type, LONGLONG ordinal) const;
  REFERENCE_TIME End(FOURCC type, LONGLONG ordinal) const;
  LONGLONG OrdinalAt(FOURCC type, REFERENCE_TIME time) const;

 private:
  AviMaterialFile* FileOf(const std::string& name, LONG* result);
  static void BuildWindows(AviMaterialFile& f);
  LONG Resolve(AviSegment& segment) const;
  void Layout();
  REFERENCE_TIME ToMaterial(const AviSegment& s, REFERENCE_TIME fileTime) const { return s.from + fileTime - s.tStart; }

  std::vector<std::unique_ptr<AviMaterialFile>> m_Files;  // kept open until Clear: the cache names files by handle
  std::vector<AviSegment> m_Segments;
  std::map<FOURCC, std::vector<LONGLONG>> m_FirstOrdinal;  // per stream type: the ordinal each segment starts at
};
