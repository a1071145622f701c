/*
 * Opens an AVI file, checks its chunk structure and converts between stream units and 100 ns
 * times. Open first walks the RIFF pieces, which fills the kept streams, their 'indx' chunks, the
 * 'movi' ranges and the 'idx1' position; only then can BuildIndexes turn these into sample lists.
 * Each walker reads a chunk through ReadChunk, bounded by the end of its parent, and steps on with
 * Next. The first error travels up unchanged in most places and makes Open close the file again,
 * so a failed open leaves no partial state.
 */
#include "AviFile.h"

#include <algorithm>
#include <cstring>

#include "User/FileApi.h"
#include "WeftixResult.h"

namespace {

constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr DWORD kPcmFormatBytes = 16;  // WAVEFORMATEX without cbSize, as old files store it

}  // namespace

// ---- stream times ------------------------------------------------------------------------

REFERENCE_TIME CAviStream::UnitTime(LONGLONG unit) const {
  // Kept exact in integers: whole seconds and the rest apart, so that no product overflows.
  const ULONGLONG ticks = static_cast<ULONGLONG>(unit + m_Head.dwStart) * m_Head.dwScale;
  // The divisor cannot be 0, since ReadStreamHeader refuses such a stream. With scale 1001 and
  // rate 30000, unit 30000 gives 30030000 ticks, exactly 1001 seconds with no rest.
  const ULONGLONG seconds = ticks / m_Head.dwRate;
  const ULONGLONG rest = ticks % m_Head.dwRate;
  // The rest is below the 32-bit rate, so its product with 10000000 fits in 64 bits. Fractions are
  // cut off: unit 1 at 1001/30000 gives 333666.
  return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond + rest * kUnitsPerSecond / m_Head.dwRate);
}

REFERENCE_TIME CAviStream::SampleEnd(size_t i) const { return UnitTime(m_Samples[i].llUnit + UnitsOf(m_Samples[i])); }

size_t CAviStream::SampleAt(REFERENCE_TIME time) const {
  // The binary search relies on sample ends that never decrease. A sample ending exactly at the
  // time is passed over: at 25 frames a second from start 0, 399999 finds sample 0 and 400000
  // finds sample 1.
  auto after = std::upper_bound(m_Samples.begin(), m_Samples.end(), time, [this](REFERENCE_TIME t, const AviSample& s) {
    return t < UnitTime(s.llUnit + UnitsOf(s));
  });
  return static_cast<size_t>(after - m_Samples.begin());
}

// ---- file ----------------------------------------------------------------------------------

CAviFile::~CAviFile() { Close(); }

// Every field returns to its initial state, so this also works on a file that was never opened or
// only half read. Pointers obtained from Stream() are invalid afterwards.
void CAviFile::Close() {
  if (m_hFile) CloseHandle(m_hFile);
  m_hFile = nullptr;
  m_Name.clear();
  m_llSize = 0;
  m_Main = {};
  m_bOpenDml = FALSE;
  m_Streams.clear();
  m_SuperIndexes.clear();
  m_Movi.clear();
  m_Idx1 = {};
  m_bHaveIdx1 = FALSE;
}

LONG CAviFile::Open(const std::string& name) {
  Close();
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) return WFX_E_OPEN;
  m_hFile = file;
  m_Name = name;
  LONG result = WalkPieces();
  if (result == WFX_OK) result = BuildIndexes();
  if (result != WFX_OK) Close();
  return result;
}

// The pointer leads into m_Streams and lasts only until the next Close or Open. Null means that no
// stream of this type was kept.
CAviStream* CAviFile::Stream(FOURCC type) {
  for (CAviStream& s : m_Streams)
    if (s.m_Head.fccType == type) return &s;
  return nullptr;
}

REFERENCE_TIME CAviFile::Length() const {
  REFERENCE_TIME length = 0;
  for (const CAviStream& s : m_Streams) length = std::max(length, s.Length());
  return length;
}

BOOL CAviFile::ReadAt(LONGLONG position, void* buffer, DWORD bytes) const {
  // The end is compared in 64 bits, so a 32-bit size cannot wrap around.
  if (position < 0 || position + bytes > m_llSize) return FALSE;
  OVERLAPPED at{};
  // The position goes with the request, split into two 32-bit halves, so reads do not depend on an
  // earlier seek and reach beyond 4 GB.
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(static_cast<ULONGLONG>(position) >> 32);
  DWORD got = 0;
  return ReadFile(m_hFile, buffer, bytes, &got, &at) && got == bytes;
}

// A chunk header at `position` whose body must end by `limit` (the end of the list or piece
// that holds it). A body that runs past the file is a truncated file; one that runs past its
// list only is a corrupt one.
LONG CAviFile::ReadChunk(LONGLONG position, LONGLONG limit, Chunk& chunk) const {
  DWORD head[3] = {};
  if (position + kAviChunkHeaderBytes > limit) return position + kAviChunkHeaderBytes > m_llSize ? WFX_E_TRUNCATED : WFX_E_FORMAT;
  if (!ReadAt(position, head, kAviChunkHeaderBytes)) return WFX_E_OPEN;
  chunk.id = head[0];
  chunk.size = head[1];
  chunk.data = position + kAviChunkHeaderBytes;
  chunk.listType = 0;
  // For a list ending at 1000, a body ending at 1108 is corrupt in a file of 5000 bytes but
  // truncated in one of 1000.
  if (chunk.End() > limit) return chunk.End() > m_llSize ? WFX_E_TRUNCATED : WFX_E_FORMAT;
  if (chunk.id == AviFcc::Riff || chunk.id == AviFcc::List) {
    // The list type takes the first four bytes of the body; the walkers start at data + 4 and
    // count on them being there.
    if (chunk.size < 4) return WFX_E_FORMAT;
    if (!ReadAt(chunk.data, &chunk.listType, 4)) return WFX_E_OPEN;
  }
  return WFX_OK;
}

LONG CAviFile::ReadBody(const Chunk& chunk, std::vector<BYTE>& body) const {
  // ReadChunk has already held the size to the file, so a false size cannot ask for more memory
  // than the file is long.
  body.assign(chunk.size, 0);
  return chunk.size == 0 || ReadAt(chunk.data, body.data(), chunk.size) ? WFX_OK : WFX_E_OPEN;
}

// The file is the 'AVI ' piece, then any number of 'AVIX' pieces; anything else at the top
// (the 'JUNK' a writer leaves at the end) is passed over.
LONG CAviFile::WalkPieces() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_hFile, &size)) return WFX_E_OPEN;
  m_llSize = size.QuadPart;
  Chunk piece;
  LONG result = ReadChunk(0, m_llSize, piece);
  // A file too short for even one list header, an empty one included, is reported as not being an
  // AVI file, not as a truncated one.
  if (result == WFX_E_OPEN || result == WFX_E_TRUNCATED) return m_llSize < kAviListHeaderBytes ? WFX_E_FORMAT : result;
  if (result != WFX_OK || piece.id != AviFcc::Riff || piece.listType != AviFcc::Avi) return WFX_E_FORMAT;
  if ((result = WalkPiece(piece, TRUE)) != WFX_OK) return result;
  // Next skips the pad byte after an odd size: 101 bytes of data put the next header at data +
  // 102. Fewer than eight bytes left at the end are ignored.
  for (LONGLONG at = piece.Next(); at + kAviChunkHeaderBytes <= m_llSize; at = piece.Next()) {
    if ((result = ReadChunk(at, m_llSize, piece)) != WFX_OK) return result;
    if (piece.id == AviFcc::Riff && piece.listType == AviFcc::Avix) {
      m_bOpenDml = TRUE;
      if ((result = WalkPiece(piece, FALSE)) != WFX_OK) return result;
    }
  }
  if (m_Streams.empty()) return WFX_E_FORMAT;
  return m_Movi.empty() ? WFX_E_FORMAT : WFX_OK;
}

// The first piece must hold the header list, ahead of its 'movi' list; later pieces add only their
// 'movi' ranges. Chunks of other kinds are skipped.
LONG CAviFile::WalkPiece(const Chunk& piece, BOOL first) {
  BOOL haveHeader = FALSE;
  Chunk c;
  for (LONGLONG at = piece.data + 4; at + kAviChunkHeaderBytes <= piece.End(); at = c.Next()) {
    if (LONG result = ReadChunk(at, piece.End(), c); result != WFX_OK) return result;
    if (first && c.id == AviFcc::List && c.listType == AviFcc::Hdrl && !haveHeader) {
      if (LONG result = ReadHeaderList(c); result != WFX_OK) return result;
      haveHeader = TRUE;
    } else if (c.id == AviFcc::List && c.listType == AviFcc::Movi) {
      if (first && !haveHeader) return WFX_E_FORMAT;
      m_Movi.push_back({c.data, c.End()});
    } else if (first && c.id == AviFcc::Idx1 && !m_bHaveIdx1) {
      // Only the place is noted here; the entries are left for BuildIndexes, which runs once all
      // pieces are known.
      m_Idx1 = c;
      m_bHaveIdx1 = TRUE;
    }
  }
  return !first || haveHeader ? WFX_OK : WFX_E_FORMAT;
}

LONG CAviFile::ReadHeaderList(const Chunk& hdrl) {
  BOOL haveMain = FALSE;
  DWORD number = 0;
  Chunk c;
  for (LONGLONG at = hdrl.data + 4; at + kAviChunkHeaderBytes <= hdrl.End(); at = c.Next()) {
    if (LONG result = ReadChunk(at, hdrl.End(), c); result != WFX_OK) return result;
    if (c.id == AviFcc::Avih) {
      // A longer 'avih' is accepted, and only its first 56 bytes are read.
      if (c.size < sizeof m_Main || !ReadAt(c.data, &m_Main, sizeof m_Main)) return WFX_E_FORMAT;
      haveMain = TRUE;
    } else if (c.id == AviFcc::List && c.listType == AviFcc::Strl) {
      // The number advances for skipped streams too, because chunk ids count all of them: after
      // one unplayed stream, the next is still number 1.
      if (LONG result = ReadStreamList(c, number++); result != WFX_OK) return result;
    } else if (c.id == AviFcc::List && c.listType == AviFcc::Odml) {
      m_bOpenDml = TRUE;
    }
  }
  return haveMain ? WFX_OK : WFX_E_FORMAT;
}

// Gathers one stream in a local object and keeps it only when complete. The header must precede
// the format, whose checks depend on the stream type; of repeated chunks the first one counts.
LONG CAviFile::ReadStreamList(const Chunk& strl, DWORD number) {
  CAviStream stream;
  stream.m_dwNumber = number;
  BOOL haveHead = FALSE, haveFormat = FALSE;
  Chunk indx;
  Chunk c;
  for (LONGLONG at = strl.data + 4; at + kAviChunkHeaderBytes <= strl.End(); at = c.Next()) {
    if (LONG result = ReadChunk(at, strl.End(), c); result != WFX_OK) return result;
    LONG result = WFX_OK;
    if (c.id == AviFcc::Strh && !haveHead) {
      result = ReadStreamHeader(c, stream);
      haveHead = TRUE;
    } else if (c.id == AviFcc::Strf && haveHead && !haveFormat) {
      result = ReadStreamFormat(c, stream);
      haveFormat = TRUE;
    } else if (c.id == AviFcc::Indx && indx.id == 0) {
      indx = c;
    }
    if (result != WFX_OK) return result;
  }
  if (!haveHead) return WFX_E_FORMAT;
  const FOURCC type = stream.m_Head.fccType;
  // Streams of other kinds, and further streams of a kind already kept, are not played.
  if ((type != AviFcc::Vids && type != AviFcc::Auds) || Stream(type)) return WFX_OK;
  if (!haveFormat) return WFX_E_FORMAT;
  m_Streams.push_back(std::move(stream));
  // Pushed even when there is no 'indx' (id 0), so that both vectors stay in step and one position
  // serves for both.
  m_SuperIndexes.push_back(indx);
  return WFX_OK;
}

LONG CAviFile::ReadStreamHeader(const Chunk& strh, CAviStream& stream) const {
  AviStreamHeaderOnDisk disk{};
  if (strh.size < kStrhMinBytes) return WFX_E_FORMAT;
  // Between 48 and 56 bytes are read; whatever part of the rectangle the file lacks stays zero.
  if (!ReadAt(strh.data, &disk, std::min<DWORD>(strh.size, sizeof disk))) return WFX_E_OPEN;
  // Times are divided by the rate and multiplied by the scale: neither may be 0.
  if (disk.dwScale == 0 || disk.dwRate == 0) return WFX_E_FORMAT;
  AVIStreamHeader& h = stream.m_Head;
  // The first 48 bytes are laid out alike in both structures. The rectangle is not: its 16-bit
  // words must be widened one by one.
  std::memcpy(&h, &disk, kStrhMinBytes);
  h.rcFrame = {disk.rcFrame[0], disk.rcFrame[1], disk.rcFrame[2], disk.rcFrame[3]};
  return WFX_OK;
}

LONG CAviFile::ReadStreamFormat(const Chunk& strf, CAviStream& stream) const {
  const bool video = stream.m_Head.fccType == AviFcc::Vids;
  const bool audio = stream.m_Head.fccType == AviFcc::Auds;
  // What the callers read of the format must be there; the tail a block may carry is kept.
  const DWORD least = video ? sizeof(BITMAPINFOHEADER) : audio ? kPcmFormatBytes : 0;
  if (strf.size < least) return WFX_E_FORMAT;
  if (LONG result = ReadBody(strf, stream.m_Format); result != WFX_OK) return result;
  // Room for the whole WAVEFORMATEX even when the file stored only its first 16 bytes.
  if (audio && stream.m_Format.size() < sizeof(WAVEFORMATEX)) stream.m_Format.resize(sizeof(WAVEFORMATEX), 0);
  if (audio && stream.m_Head.dwSampleSize) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(stream.m_Format.data());
    // A unit must be a whole number of blocks: with 4-byte blocks, a sample size of 8 passes and 6
    // fails. A block size of 0 skips the test, which would otherwise divide by zero.
    if (wfx->nBlockAlign && stream.m_Head.dwSampleSize % wfx->nBlockAlign) return WFX_E_FORMAT;
  }
  return WFX_OK;
}
