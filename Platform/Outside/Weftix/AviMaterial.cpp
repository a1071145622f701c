/*
 * Joins cut stretches of AVI files into one timeline and converts between a time on it, a running
 * sample number and a sample inside a file. Add opens or reuses a file, settles which samples will
 * play and inserts the segment. Add and Delete both end in Layout, which recomputes the times and
 * ordinals that the lookups search, so the lookups hold only while the segment list and
 * m_FirstOrdinal agree. Segments keep bare pointers into m_Files, so a file must outlive its
 * segments.
 */
#include "AviMaterial.h"

#include <algorithm>
#include <climits>

#include "WeftixResult.h"

namespace {

constexpr FOURCC kStreamTypes[] = {AviFcc::Vids, AviFcc::Auds};

// The first sample that starts at or after `time`.
size_t FirstFrom(const CAviStream& s, REFERENCE_TIME time) {
  // The binary search needs sample times that never decrease; when every sample starts earlier it
  // returns the sample count.
  size_t lo = 0, hi = s.m_Samples.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (s.SampleTime(mid) < time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Segments of one material must play through the same outputs.
BOOL SameStreams(CAviFile& a, CAviFile& b) {
  for (FOURCC type : kStreamTypes) {
    CAviStream* x = a.Stream(type);
    CAviStream* y = b.Stream(type);
    // Both files must have the stream or both lack it; the lookups rely on this when they use
    // samples.at(type) on any segment.
    if (!x != !y) return FALSE;
    if (!x) continue;
    if (type == AviFcc::Vids) {
      const auto* p = reinterpret_cast<const BITMAPINFOHEADER*>(x->m_Format.data());
      const auto* q = reinterpret_cast<const BITMAPINFOHEADER*>(y->m_Format.data());
      if (p->biCompression != q->biCompression || p->biWidth != q->biWidth || p->biHeight != q->biHeight) return FALSE;
    } else {
      const auto* p = reinterpret_cast<const WAVEFORMATEX*>(x->m_Format.data());
      const auto* q = reinterpret_cast<const WAVEFORMATEX*>(y->m_Format.data());
      if (p->wFormatTag != q->wFormatTag || p->nChannels != q->nChannels || p->nSamplesPerSec != q->nSamplesPerSec ||
          p->wBitsPerSample != q->wBitsPerSample || x->m_Head.dwSampleSize != y->m_Head.dwSampleSize)
        return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

// A file already open under exactly this name is reused and *result stays untouched, so the caller
// sets it beforehand. A file joins m_Files only once Open succeeds, and being held by unique_ptr
// it keeps its address when the vector grows.
AviMaterialFile* CAviMaterial::FileOf(const std::string& name, LONG* result) {
  for (auto& f : m_Files)
    if (f->file->Name() == name) return f.get();
  auto f = std::make_unique<AviMaterialFile>();
  f->file = std::make_unique<CAviFile>();
  if ((*result = f->file->Open(name)) != WFX_OK) return nullptr;
  BuildWindows(*f);
  m_Files.push_back(std::move(f));
  return m_Files.back().get();
}

// Neighbouring chunks of all streams, in file order, grouped into windows of at most
// kWindowBytes (a larger chunk is a window alone). Each window starts at a chunk header, so
// that a sample's header can be checked from the same window.
void CAviMaterial::BuildWindows(AviMaterialFile& f) {
  struct Item {
    LONGLONG from, to;
    FOURCC type;
    size_t sample;
  };
  std::vector<Item> items;
  for (FOURCC type : kStreamTypes) {
    CAviStream* s = f.file->Stream(type);
    if (!s) continue;
    f.windowOf[type].resize(s->m_Samples.size());
    for (size_t i = 0; i < s->m_Samples.size(); ++i) {
      const AviSample& smp = s->m_Samples[i];
      items.push_back({smp.llData - kAviChunkHeaderBytes, smp.llData + smp.cbData, type, i});
    }
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.from < b.from; });
  for (const Item& it : items) {
    // A window starting at 1000 takes chunks ending up to 1049576; one ending a byte later opens
    // the next window.
    if (f.windows.empty() || it.to - f.windows.back().llFrom > kWindowBytes || it.from < f.windows.back().llFrom)
      f.windows.push_back({it.from, 0});
    AviWindow& w = f.windows.back();
    // The maximum keeps the window from shrinking when a chunk ends before an earlier one does.
    w.cbBytes = static_cast<DWORD>(std::max<LONGLONG>(w.cbBytes, it.to - w.llFrom));
    f.windowOf[it.type][it.sample] = static_cast<DWORD>(f.windows.size() - 1);
  }
}

// Cuts move to sample starts of the reference stream, video if there is one. With frames 400000
// apart, a stretch from 500000 to 1000000 becomes tStart 800000 and tEnd 1200000, which is frame 2
// alone.
LONG CAviMaterial::Resolve(AviSegment& segment) const {
  CAviFile& f = *segment.file->file;
  CAviStream* ref = f.Stream(AviFcc::Vids) ? f.Stream(AviFcc::Vids) : f.Stream(AviFcc::Auds);
  if (!ref) return WFX_E_FORMAT;
  const REFERENCE_TIME from = std::max<LONGLONG>(segment.fileFrom, 0);
  const REFERENCE_TIME to = segment.fileTo <= 0 ? LLONG_MAX : segment.fileTo;
  const size_t first = FirstFrom(*ref, from), end = FirstFrom(*ref, to);
  const size_t n = ref->m_Samples.size();
  segment.tStart = first < n ? ref->SampleTime(first) : ref->Length();
  segment.tEnd = end < n ? ref->SampleTime(end) : ref->Length();
  // Also catches a start past the last sample, where both ends become the file's length.
  if (segment.tEnd <= segment.tStart) return WFX_E_ARG;
  segment.samples.clear();
  // Each stream takes the samples that start within [tStart, tEnd), so adjoining cuts of a file
  // never share a sample.
  for (FOURCC type : kStreamTypes)
    if (CAviStream* s = f.Stream(type)) segment.samples[type] = {FirstFrom(*s, segment.tStart), FirstFrom(*s, segment.tEnd)};
  return WFX_OK;
}

// Each ordinal list has one entry more than there are segments, the last being the total: segments
// of 10 and 5 samples give 0, 10, 15.
void CAviMaterial::Layout() {
  REFERENCE_TIME at = 0;
  m_FirstOrdinal.clear();
  for (AviSegment& s : m_Segments) {
    s.from = at;
    s.to = at = at + (s.tEnd - s.tStart);
    for (auto& [type, range] : s.samples) {
      auto& firsts = m_FirstOrdinal[type];
      if (firsts.empty()) firsts.push_back(0);
      firsts.push_back(firsts.back() + static_cast<LONGLONG>(range.second - range.first));
    }
  }
}

// Returns the index where the segment landed, or an error code. The list changes only after every
// check has passed, but a newly opened file stays in m_Files even if its segment is refused.
LONG CAviMaterial::Add(const std::string& name, LONG value, LONGLONG fileFrom, LONGLONG fileTo, LONG index) {
  if (name.empty()) return WFX_E_ARG;
  LONG result = WFX_OK;
  AviMaterialFile* file = FileOf(name, &result);
  if (!file) return result;
  if (CAviFile* first = First(); first && !SameStreams(*first, *file->file)) return WFX_E_MISMATCH;
  AviSegment segment;
  segment.name = name;
  segment.value = value;
  segment.fileFrom = fileFrom;
  segment.fileTo = fileTo;
  segment.file = file;
  if ((result = Resolve(segment)) != WFX_OK) return result;
  const size_t at = index < 0 || static_cast<size_t>(index) >= m_Segments.size() ? m_Segments.size() : static_cast<size_t>(index);
  m_Segments.insert(m_Segments.begin() + static_cast<std::ptrdiff_t>(at), std::move(segment));
  Layout();
  return static_cast<LONG>(at);
}

// One segment by index; without an index (negative) every segment lying within [from, to].
LONG CAviMaterial::Delete(LONG index, LONGLONG from, LONGLONG to) {
  if (index >= 0) {
    if (static_cast<size_t>(index) >= m_Segments.size()) return WFX_E_ARG;
    m_Segments.erase(m_Segments.begin() + index);
  } else {
    const size_t before = m_Segments.size();
    // The times compared are those of the last Layout; a segment only partly inside the range
    // stays.
    std::erase_if(m_Segments, [&](const AviSegment& s) { return s.from >= from && s.to <= to; });
    if (m_Segments.size() == before) return WFX_E_ARG;
  }
  Layout();
  return WFX_OK;
}

// The segments go in either case because they point into m_Files. Files left open keep their
// windows, and a later Add of the same name finds them ready.
void CAviMaterial::Clear(BOOL closeFiles) {
  m_Segments.clear();
  m_FirstOrdinal.clear();
  if (closeFiles) m_Files.clear();
}

LONGLONG CAviMaterial::Count(FOURCC type) const {
  auto it = m_FirstOrdinal.find(type);
  return it == m_FirstOrdinal.end() ? 0 : it->second.back();
}

BOOL CAviMaterial::Locate(FOURCC type, LONGLONG ordinal, size_t* segment, size_t* sample) const {
  auto it = m_FirstOrdinal.find(type);
  if (it == m_FirstOrdinal.end() || ordinal < 0 || ordinal >= it->second.back()) return FALSE;
  const auto& firsts = it->second;
  // Steps back from the first start above the ordinal: with 0, 10, 15, ordinal 10 gives segment 1.
  // A segment without samples repeats its start and is passed over, as 0, 10, 10, 15 gives segment
  // 2.
  const size_t k = static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), ordinal) - firsts.begin()) - 1;
  *segment = k;
  *sample = m_Segments[k].samples.at(type).first + static_cast<size_t>(ordinal - firsts[k]);
  return TRUE;
}

REFERENCE_TIME CAviMaterial::Start(FOURCC type, LONGLONG ordinal) const {
  size_t k = 0, i = 0;
  if (!Locate(type, ordinal, &k, &i)) return ordinal < 0 ? 0 : Length();
  const AviSegment& s = m_Segments[k];
  return ToMaterial(s, s.file->file->Stream(type)->SampleTime(i));
}

REFERENCE_TIME CAviMaterial::End(FOURCC type, LONGLONG ordinal) const {
  size_t k = 0, i = 0;
  if (!Locate(type, ordinal, &k, &i)) return ordinal < 0 ? 0 : Length();
  const AviSegment& s = m_Segments[k];
  return ToMaterial(s, s.file->file->Stream(type)->SampleEnd(i));
}

LONGLONG CAviMaterial::OrdinalAt(FOURCC type, REFERENCE_TIME time) const {
  auto it = m_FirstOrdinal.find(type);
  if (it == m_FirstOrdinal.end()) return 0;
  // A time equal to a segment's end belongs to the next segment.
  auto seg = std::upper_bound(m_Segments.begin(), m_Segments.end(), time, [](REFERENCE_TIME t, const AviSegment& s) { return t < s.to; });
  // At or past the material's end the result is the count, one beyond the last valid ordinal, so
  // callers must allow for it.
  if (seg == m_Segments.end()) return it->second.back();
  const size_t k = static_cast<size_t>(seg - m_Segments.begin());
  const auto [first, end] = seg->samples.at(type);
  // The sample playing at tStart may have begun before the cut and so lie outside the range; the
  // clamp then gives the segment's first. For a segment at 4000000 with tStart 800000, first 2 and
  // starting ordinal 10, time 4400000 is file time 1200000, frame 3 at 400000 a frame, hence
  // ordinal 11.
  const size_t i = std::clamp(seg->file->file->Stream(type)->SampleAt(time - seg->from + seg->tStart), first, end);
  return it->second[k] + static_cast<LONGLONG>(i - first);
}
