#include "AviSource.h"

#include <algorithm>
#include <cstring>

namespace {

class CHold {
 public:
  explicit CHold(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  ~CHold() { LeaveCriticalSection(&m_cs); }
  CHold(const CHold&) = delete;
  CHold& operator=(const CHold&) = delete;

 private:
  CRITICAL_SECTION& m_cs;
};

constexpr FOURCC kTypes[] = {AviFcc::Vids, AviFcc::Auds};

void Describe(BUFFERHDR& hdr, HANDLE file, LONGLONG position, DWORD length) {
  BHDR_Clear(&hdr);
  BHDR_SetFile(&hdr, file, static_cast<DWORD>(position), static_cast<LONG>(position >> 32), length);
}

}  // namespace

CAVISource::CAVISource() : m_hWaitEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) { InitializeCriticalSection(&m_Lock); }

CAVISource::~CAVISource() {
  Close();
  CloseHandle(m_hWaitEvent);
  DeleteCriticalSection(&m_Lock);
}

CAVISource::StreamState* CAVISource::State(FOURCC stream) {
  for (size_t i = 0; i < m_Streams.size(); ++i)
    if (kTypes[i] == stream && m_Streams[i].present) return &m_Streams[i];
  return nullptr;
}

LONG CAVISource::__EnsureCache() {
  if (IsActive()) return WFX_OK;
  return CMemoryCache::Init(kCacheBytes, nullptr, kCacheShift) == CACHE_S_OK ? WFX_OK : WFX_E_MEMORY;
}

// ---- life ----------------------------------------------------------------------------------

LONG CAVISource::Open(LPCSTR fileName) {
  Close();
  if (!fileName || !*fileName) return WFX_E_ARG;
  CHold hold(m_Lock);
  LONG result = __EnsureCache();
  if (result == WFX_OK) result = m_Material.Add(fileName, 0, 0, 0, -1);
  if (result >= 0) result = __Rebuild();
  m_lLastResult = result;
  if (result != WFX_OK) {
    m_Material.Clear(TRUE);
    return result;
  }
  m_OpenName = fileName;
  return WFX_OK;
}

void CAVISource::Close() {
  CHold hold(m_Lock);
  __ReleaseHolds();
  // Nothing of the files may stay cached: a later file could get a closed one's handle.
  if (IsActive()) Clean(nullptr);
  for (auto& slot : m_Slots) slot->inUse = FALSE;
  m_Material.Clear(TRUE);
  m_OpenName.clear();
  m_Main = {};
  m_Streams = {};
  m_bStreaming = FALSE;
  m_bForward = TRUE;
  m_rtEnd = 0;
}

LONG CAVISource::Init() {
  CHold hold(m_Lock);
  return __Rebuild();
}

LONG CAVISource::Reset() {
  Stop();
  CHold hold(m_Lock);
  m_Material.Clear(FALSE);
  if (m_OpenName.empty()) return __Rebuild();
  const LONG added = m_Material.Add(m_OpenName, 0, 0, 0, -1);
  return added < 0 ? added : __Rebuild();
}

// The material's headers and formats come from its first file; the stream lengths and the
// frame count are those of the whole material. Positions go back to the start.
LONG CAVISource::__Rebuild() {
  __ReleaseHolds();
  CAviFile* first = m_Material.First();
  if (!first) {
    m_Streams = {};
    m_Main = {};
    return WFX_E_EMPTY;
  }
  m_Main = first->Main();
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    StreamState& st = m_Streams[i];
    const BOOL enabled = st.enabled;
    st = {};
    CAviStream* s = first->Stream(kTypes[i]);
    if (!s) continue;
    st.present = TRUE;
    st.enabled = enabled;
    st.head = s->m_Head;
    st.format = s->m_Format;
    const LONGLONG count = m_Material.Count(kTypes[i]);
    st.head.dwLength = s->m_Head.dwSampleSize ? static_cast<DWORD>(s->m_llUnits) : static_cast<DWORD>(count);
    if (kTypes[i] == AviFcc::Vids) m_Main.dwTotalFrames = static_cast<DWORD>(count);
  }
  if (m_Material.SegmentCount() > 1 && m_Streams[1].present) {
    // Audio units of the whole material.
    LONGLONG units = 0;
    for (size_t k = 0; k < m_Material.SegmentCount(); ++k) {
      const AviSegment& seg = m_Material.Segment(k);
      const CAviStream* s = seg.file->file->Stream(AviFcc::Auds);
      const auto [from, to] = seg.samples.at(AviFcc::Auds);
      for (size_t i = from; i < to; ++i) units += s->UnitsOf(s->m_Samples[i]);
    }
    m_Streams[1].head.dwLength = static_cast<DWORD>(units);
  }
  m_bStreaming = FALSE;
  m_bForward = TRUE;
  m_rtEnd = m_Material.Length();
  __Position(0);
  return WFX_OK;
}

// ---- layout --------------------------------------------------------------------------------

void* CAVISource::__GetStreamPtr(FOURCC stream) {
  CHold hold(m_Lock);
  return State(stream);
}

AVIStreamHeader* CAVISource::StreamHead(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  return st ? &st->head : nullptr;
}

void* CAVISource::StreamFormat(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  return st ? st->format.data() : nullptr;
}

REFERENCE_TIME CAVISource::GetLength() {
  CHold hold(m_Lock);
  return m_Material.Length();
}

MainAVIHeader* CAVISource::MainHeader() {
  CHold hold(m_Lock);
  return m_Material.First() ? &m_Main : nullptr;
}

BOOL CAVISource::StreamEnabled(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  return st && st->enabled;
}

void CAVISource::__SetStream(FOURCC stream, BOOL on) {
  CHold hold(m_Lock);
  if (StreamState* st = State(stream)) st->enabled = on ? TRUE : FALSE;
}

// ---- positions -----------------------------------------------------------------------------

// Every stream at the first sample that plays at `time` in the play direction: forward the one
// whose end lies after it, in reverse the one that ends at or before it.
void CAVISource::__Position(REFERENCE_TIME time) {
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    if (!m_Streams[i].present) continue;
    const LONGLONG at = m_Material.OrdinalAt(kTypes[i], time);
    m_Streams[i].next = m_bForward ? at : (m_Material.Start(kTypes[i], at) < time ? at : at - 1);
  }
}

// The first sample that begins at or after `time`; in reverse the last that ends at or before it.
LONGLONG CAVISource::__OrdinalFrom(FOURCC stream, REFERENCE_TIME time) const {
  const LONGLONG count = m_Material.Count(stream);
  if (m_bForward) {
    if (time >= m_Material.Length()) return count;
    const LONGLONG at = m_Material.OrdinalAt(stream, time);
    return m_Material.Start(stream, at) < time ? at + 1 : at;
  }
  if (time <= 0) return -1;
  const LONGLONG at = std::min(m_Material.OrdinalAt(stream, time), count - 1);
  return m_Material.End(stream, at) > time ? at - 1 : at;
}

// Each stream has reached where its next sample begins in the play direction; one that has
// played out stands at the pass's end.
CAVISource::Place CAVISource::__Place() const {
  Place place{m_bForward, m_rtEnd, {}};
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    const StreamState& st = m_Streams[i];
    const bool going = st.present && __InRange(kTypes[i], st.next);
    place.reached[i] = !going ? m_rtEnd
                       : m_bForward ? m_Material.Start(kTypes[i], st.next)
                                    : m_Material.End(kTypes[i], st.next);
  }
  return place;
}

void CAVISource::__Return(const Place& place) {
  const REFERENCE_TIME length = m_Material.Length();
  m_bStreaming = TRUE;
  m_bForward = place.forward;
  m_rtEnd = std::clamp<REFERENCE_TIME>(place.end, 0, length);
  for (size_t i = 0; i < m_Streams.size(); ++i)
    if (m_Streams[i].present) m_Streams[i].next = __OrdinalFrom(kTypes[i], place.reached[i]);
}

BOOL CAVISource::__InRange(FOURCC stream, LONGLONG ordinal) const {
  if (ordinal < 0 || ordinal >= m_Material.Count(stream)) return FALSE;
  return m_bForward ? m_Material.Start(stream, ordinal) < m_rtEnd : m_Material.End(stream, ordinal) > m_rtEnd;
}

LONG CAVISource::Streaming(REFERENCE_TIME end, REFERENCE_TIME start) {
  CHold hold(m_Lock);
  if (!m_Material.First()) return WFX_E_EMPTY;
  __ReleaseHolds();
  m_bStreaming = TRUE;
  m_bForward = end >= start;
  m_rtEnd = std::clamp<REFERENCE_TIME>(end, 0, m_Material.Length());
  __Position(start);
  // The first windows are read before the caller is told the reader is ready.
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    size_t k = 0, s = 0;
    if (m_Streams[i].present && m_Material.Locate(kTypes[i], m_Streams[i].next, &k, &s)) {
      const AviSegment& seg = m_Material.Segment(k);
      __Hold(*seg.file, seg.file->windowOf.at(kTypes[i])[s]);
    }
  }
  SetEvent(m_hWaitEvent);
  return WFX_OK;
}

LONG CAVISource::Seek(REFERENCE_TIME time) {
  CHold hold(m_Lock);
  if (!m_Material.First()) return WFX_E_EMPTY;
  __ReleaseHolds();
  m_bStreaming = FALSE;
  m_bForward = TRUE;
  m_rtEnd = m_Material.Length();
  __Position(std::clamp<REFERENCE_TIME>(time, 0, m_rtEnd));
  return WFX_OK;
}

// Samples still out stay locked: only the reader's own holds on its windows go.
void CAVISource::Stop() {
  CHold hold(m_Lock);
  __ReleaseHolds();
  m_bStreaming = FALSE;
  ResetEvent(m_hWaitEvent);
}

REFERENCE_TIME CAVISource::GetPosition(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  if (!st || !__InRange(stream, st->next)) return kNoPosition;
  return m_Material.Start(stream, st->next);
}

// Interleaved files store audio ahead of its video by the stream's initial frames: its
// delivery may lead by as much.
REFERENCE_TIME CAVISource::GetOffset(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  if (!st) return 0;
  const ULONGLONG ticks = static_cast<ULONGLONG>(st->head.dwInitialFrames) * st->head.dwScale;
  return static_cast<REFERENCE_TIME>(ticks * 10000000ull / st->head.dwRate);
}

LONG CAVISource::SkipOne(FOURCC stream) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  if (!st || !__InRange(stream, st->next)) return WFX_E_ARG;
  st->next += m_bForward ? 1 : -1;
  __TrimHolds();
  return WFX_OK;
}

LONG CAVISource::LastResult() {
  CHold hold(m_Lock);
  return m_lLastResult;
}

// ---- samples -------------------------------------------------------------------------------

BUFFERHDR* CAVISource::GetNextSample(FOURCC stream, REFERENCE_TIME& time) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  if (!st || !__InRange(stream, st->next)) return nullptr;
  const LONGLONG ordinal = st->next;
  st->next += m_bForward ? 1 : -1;
  BUFFERHDR* sample = __Deliver(stream, ordinal);
  // A sample that failed is passed over, so that play goes on after it.
  time = m_bForward ? m_Material.End(stream, ordinal) : m_Material.Start(stream, ordinal);
  __TrimHolds();
  return sample;
}

BUFFERHDR* CAVISource::GetSample(FOURCC stream, REFERENCE_TIME time) {
  CHold hold(m_Lock);
  StreamState* st = State(stream);
  if (!st) return nullptr;
  const LONGLONG count = m_Material.Count(stream);
  // At or past the end the last sample is shown.
  const LONGLONG ordinal = std::min(m_Material.OrdinalAt(stream, std::max<REFERENCE_TIME>(time, 0)), count - 1);
  BUFFERHDR* sample = ordinal >= 0 ? __Deliver(stream, ordinal) : nullptr;
  __TrimHolds();
  return sample;
}

void CAVISource::ReleaseSample(BUFFERHDR* sample) {
  if (!sample) return;
  CHold hold(m_Lock);
  for (auto& slot : m_Slots) {
    if (&slot->hdr != sample || !slot->inUse) continue;
    if (slot->locked) Unlock(&slot->hdr);
    slot->inUse = FALSE;
    slot->locked = FALSE;
    return;
  }
}

CAVISource::SampleSlot* CAVISource::__TakeSlot() {
  for (auto& slot : m_Slots)
    if (!slot->inUse) return slot.get();
  if (m_Slots.size() >= kMaxSamples) return nullptr;
  m_Slots.push_back(std::make_unique<SampleSlot>());
  return m_Slots.back().get();
}

BUFFERHDR* CAVISource::__Deliver(FOURCC stream, LONGLONG ordinal) {
  size_t k = 0, i = 0;
  if (!m_Material.Locate(stream, ordinal, &k, &i)) return nullptr;
  SampleSlot* slot = __TakeSlot();
  if (!slot) {
    m_lLastResult = WFX_E_MEMORY;
    return nullptr;
  }
  const AviSegment& seg = m_Material.Segment(k);
  const AviSample& smp = seg.file->file->Stream(stream)->m_Samples[i];
  Describe(slot->hdr, seg.file->file->Handle(), smp.llData, smp.cbData);
  slot->locked = FALSE;
  // An empty chunk (a dropped frame) is a sample without data.
  const LONG result = smp.cbData ? __LockSample(seg, stream, i, slot->hdr) : WFX_OK;
  m_lLastResult = result;
  if (result != WFX_OK) return nullptr;
  slot->inUse = TRUE;
  slot->locked = smp.cbData != 0;
  return &slot->hdr;
}

// The sample's window is held, its chunk header checked against the index, and the sample
// locked in the cache.
LONG CAVISource::__LockSample(const AviSegment& segment, FOURCC stream, size_t sample, BUFFERHDR& hdr) {
  const AviMaterialFile& file = *segment.file;
  if (LONG result = __Hold(file, file.windowOf.at(stream)[sample]); result != WFX_OK) return result;
  const CAviStream* s = file.file->Stream(stream);
  BUFFERHDR head;
  Describe(head, file.file->Handle(), hdr.llPosition - kAviChunkHeaderBytes, kAviChunkHeaderBytes);
  if (Lock(&head) != CACHE_S_OK) return WFX_E_SAMPLE;
  DWORD chunk[2];
  std::memcpy(chunk, head.pData, sizeof chunk);
  const BYTE tens = static_cast<BYTE>(chunk[0]), ones = static_cast<BYTE>(chunk[0] >> 8);
  if (tens != '0' + s->m_dwNumber / 10 || ones != '0' + s->m_dwNumber % 10 || chunk[1] != static_cast<DWORD>(hdr.dwLength))
    return WFX_E_SAMPLE;
  return LockData(&hdr) == CACHE_S_OK ? WFX_OK : WFX_E_SAMPLE;
}

LONG CAVISource::__Hold(const AviMaterialFile& file, DWORD window) {
  const WindowKey key{&file, window};
  if (m_Holds.count(key)) return WFX_OK;
  const AviWindow& w = file.windows[window];
  BUFFERHDR hold;
  Describe(hold, file.file->Handle(), w.llFrom, w.cbBytes);
  hold.wLockCount = 1;  // a read on a miss stores the entry with the hold's lock
  if (LockRead(&hold) != CACHE_S_OK) return WFX_E_MEMORY;
  m_Holds.emplace(key, hold);
  return WFX_OK;
}

// Keeps only the windows the streams read next; samples still out keep their own locks.
void CAVISource::__TrimHolds() {
  std::vector<WindowKey> keep;
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    size_t k = 0, s = 0;
    if (m_Streams[i].present && m_Material.Locate(kTypes[i], m_Streams[i].next, &k, &s)) {
      const AviSegment& seg = m_Material.Segment(k);
      keep.push_back({seg.file, seg.file->windowOf.at(kTypes[i])[s]});
    }
  }
  for (auto it = m_Holds.begin(); it != m_Holds.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
      ++it;
      continue;
    }
    Unlock(&it->second);
    it = m_Holds.erase(it);
  }
}

void CAVISource::__ReleaseHolds() {
  for (auto& [key, hold] : m_Holds) Unlock(&hold);
  m_Holds.clear();
}

// ---- segments ------------------------------------------------------------------------------

LONG CAVISource::AddSegment(LPCSTR file, LONG value, LONGLONG fileFrom, LONGLONG fileTo, LONG index, LONGLONG* from,
                            LONGLONG* to) {
  if (!file) return WFX_E_ARG;
  CHold hold(m_Lock);
  const Place place = __Place();
  LONG result = __EnsureCache();
  const LONG at = result == WFX_OK ? m_Material.Add(file, value, fileFrom, fileTo, index) : result;
  if (at < 0) return at;
  const AviSegment& seg = m_Material.Segment(static_cast<size_t>(at));
  if (from) *from = seg.from;
  if (to) *to = seg.to;
  return __RebuildInPlace(place);
}

// A pass going on while the list changes neither starts over nor turns: every stream stays at
// the time it had reached, and the pass keeps its direction and end. Outside a pass the
// material starts over as after an open.
LONG CAVISource::__RebuildInPlace(const Place& place) {
  const BOOL streaming = m_bStreaming;
  const LONG result = __Rebuild();
  if (result == WFX_OK && streaming) __Return(place);
  return result;
}

LONG CAVISource::DelSegment(LONG index, LONGLONG from, LONGLONG to) {
  CHold hold(m_Lock);
  const Place place = __Place();
  const LONG result = m_Material.Delete(index, from, to);
  if (result != WFX_OK) return result;
  __RebuildInPlace(place);
  return WFX_OK;
}

LONG CAVISource::GetNextSegment(LONG index, LPCSTR* name, LONG* value, LONGLONG* fileFrom, LONGLONG* fileTo,
                                LONGLONG* from, LONGLONG* to) {
  CHold hold(m_Lock);
  if (index < 0 || static_cast<size_t>(index) >= m_Material.SegmentCount()) return WFX_E_ARG;
  const AviSegment& seg = m_Material.Segment(static_cast<size_t>(index));
  if (name) *name = seg.name.c_str();
  if (value) *value = seg.value;
  if (fileFrom) *fileFrom = seg.fileFrom;
  if (fileTo) *fileTo = seg.fileTo;
  if (from) *from = seg.from;
  if (to) *to = seg.to;
  return WFX_OK;
}
