// The index readers of CAviFile: OpenDML super and standard indexes, 'idx1', and a walk of the
// 'movi' lists for a file without either. Entries are checked against the file and against
// the 'movi' lists before they become samples.
#include <algorithm>
#include <cstring>

#include "AviFile.h"
#include "WeftixResult.h"

namespace {

bool IsDigit(BYTE c) { return c >= '0' && c <= '9'; }

// The stream number of a chunk id ("01wb" -> 1), or -1 for an id that names no stream.
LONG StreamNumber(FOURCC id) {
  const BYTE a = static_cast<BYTE>(id), b = static_cast<BYTE>(id >> 8);
  return IsDigit(a) && IsDigit(b) ? (a - '0') * 10 + (b - '0') : -1;
}

template <typename T>
T At(const std::vector<BYTE>& body, size_t offset) {
  T value;
  std::memcpy(&value, body.data() + offset, sizeof value);
  return value;
}

}  // namespace

LONG CAviFile::BuildIndexes() {
  BOOL allSuper = TRUE;
  for (size_t i = 0; i < m_Streams.size(); ++i) {
    const Chunk& indx = m_SuperIndexes[i];
    if (indx.id == 0) {
      allSuper = FALSE;
      continue;
    }
    if (LONG result = ReadSuperIndex(m_Streams[i], indx); result != WFX_OK) return result;
    // A super index with no entries is the room a writer keeps for one it did not need.
    if (m_Streams[i].m_Samples.empty()) allSuper = FALSE;
  }
  if (allSuper) return WFX_OK;
  for (CAviStream& s : m_Streams) {
    s.m_Samples.clear();
    s.m_llUnits = 0;
  }
  return m_bHaveIdx1 ? ReadOldIndex() : ScanMovi();
}

CAviStream* CAviFile::StreamOfChunk(FOURCC id) {
  const LONG number = StreamNumber(id);
  for (CAviStream& s : m_Streams)
    if (static_cast<LONG>(s.m_dwNumber) == number) return &s;
  return nullptr;
}

// Whether [from, to) lies inside one 'movi' list.
BOOL CAviFile::InMovi(LONGLONG from, LONGLONG to) const {
  auto after = std::upper_bound(m_Movi.begin(), m_Movi.end(), from, [](LONGLONG p, const Range& r) { return p < r.from; });
  if (after == m_Movi.begin()) return FALSE;
  const Range& r = *(after - 1);
  return from >= r.from && to <= r.to;
}

LONG CAviFile::AddSample(CAviStream& stream, LONGLONG data, DWORD size) {
  if (size > kMaxSampleBytes || !InMovi(data - kAviChunkHeaderBytes, data + size)) return WFX_E_INDEX;
  stream.m_Samples.push_back({data, size, stream.m_llUnits});
  stream.m_llUnits += stream.UnitsOf(stream.m_Samples.back());
  return WFX_OK;
}

LONG CAviFile::ReadSuperIndex(CAviStream& stream, const Chunk& indx) {
  if (indx.size < kIndexBodyBytes) return WFX_E_INDEX;
  std::vector<BYTE> body;
  if (LONG result = ReadBody(indx, body); result != WFX_OK) return result;
  const auto head = At<AviIndexHead>(body, 0);
  if (head.nEntriesInUse == 0) return WFX_OK;
  if (head.wLongsPerEntry != sizeof(AviSuperIndexEntry) / 4 || head.bIndexType != kAviIndexOfIndexes ||
      head.nEntriesInUse > (indx.size - kIndexBodyBytes) / sizeof(AviSuperIndexEntry))
    return WFX_E_INDEX;
  for (DWORD i = 0; i < head.nEntriesInUse; ++i) {
    const auto entry = At<AviSuperIndexEntry>(body, kIndexBodyBytes + i * sizeof(AviSuperIndexEntry));
    if (entry.qwOffset >= static_cast<ULONGLONG>(m_llSize)) return WFX_E_INDEX;
    LONG result = ReadStandardIndex(stream, static_cast<LONGLONG>(entry.qwOffset), entry.dwSize);
    if (result != WFX_OK) return result;
  }
  return WFX_OK;
}

LONG CAviFile::ReadStandardIndex(CAviStream& stream, LONGLONG position, DWORD size) {
  Chunk ix;
  LONG result = ReadChunk(position, m_llSize, ix);
  if (result == WFX_E_FORMAT) return WFX_E_INDEX;
  if (result != WFX_OK) return result;
  if (ix.size < kIndexBodyBytes) return WFX_E_INDEX;
  std::vector<BYTE> body;
  if ((result = ReadBody(ix, body)) != WFX_OK) return result;
  const auto head = At<AviIndexHead>(body, 0);
  const auto base = At<ULONGLONG>(body, sizeof head);
  if (head.wLongsPerEntry != sizeof(AviStdIndexEntry) / 4 || head.bIndexType != kAviIndexOfChunks ||
      head.bIndexSubType != 0 || StreamNumber(head.dwChunkId) != static_cast<LONG>(stream.m_dwNumber) ||
      head.nEntriesInUse > (ix.size - kIndexBodyBytes) / sizeof(AviStdIndexEntry) ||
      base >= static_cast<ULONGLONG>(m_llSize))
    return WFX_E_INDEX;
  for (DWORD i = 0; i < head.nEntriesInUse; ++i) {
    const auto entry = At<AviStdIndexEntry>(body, kIndexBodyBytes + i * sizeof(AviStdIndexEntry));
    const LONGLONG data = static_cast<LONGLONG>(base + entry.dwOffset);
    if ((result = AddSample(stream, data, entry.dwSize & ~kStdIndexNotKey)) != WFX_OK) return result;
  }
  return WFX_OK;
}

// 'idx1' offsets point at the chunk header, counted from the 'movi' list type or, in some
// files, from the start of the file: the first entry of a kept stream tells which.
LONG CAviFile::ReadOldIndex() {
  std::vector<BYTE> body;
  if (LONG result = ReadBody(m_Idx1, body); result != WFX_OK) return result;
  const size_t count = body.size() / sizeof(AviOldIndexEntry);
  LONGLONG base = -1;
  for (size_t i = 0; i < count; ++i) {
    const auto entry = At<AviOldIndexEntry>(body, i * sizeof(AviOldIndexEntry));
    CAviStream* stream = StreamOfChunk(entry.dwChunkId);
    if (!stream) continue;
    if (base < 0) {
      for (LONGLONG candidate : {m_Movi.front().from, 0LL}) {
        DWORD head[2] = {};
        if (ReadAt(candidate + entry.dwOffset, head, sizeof head) && head[0] == entry.dwChunkId && head[1] == entry.dwSize) {
          base = candidate;
          break;
        }
      }
      if (base < 0) return WFX_E_INDEX;
    }
    LONG result = AddSample(*stream, base + entry.dwOffset + kAviChunkHeaderBytes, entry.dwSize);
    if (result != WFX_OK) return result;
  }
  return WFX_OK;
}

LONG CAviFile::ScanMovi() {
  for (const Range& movi : m_Movi) {
    Chunk c;
    LONGLONG recordEnd = 0;  // end of the 'rec ' list being walked, 0 outside one
    for (LONGLONG at = movi.from + 4; at + kAviChunkHeaderBytes <= movi.to;) {
      const LONGLONG limit = recordEnd ? recordEnd : movi.to;
      if (LONG result = ReadChunk(at, limit, c); result != WFX_OK) return result == WFX_E_FORMAT ? WFX_E_INDEX : result;
      if (c.id == AviFcc::List && c.listType == AviFcc::Rec && !recordEnd) {
        recordEnd = c.End();
        at = c.data + 4;
        continue;
      }
      if (CAviStream* stream = StreamOfChunk(c.id))
        if (LONG result = AddSample(*stream, c.data, c.size); result != WFX_OK) return result;
      at = c.Next();
      if (recordEnd && at + kAviChunkHeaderBytes > recordEnd) {
        at = recordEnd + (recordEnd & 1);
        recordEnd = 0;
      }
    }
  }
  return WFX_OK;
}
