#include "AviStreamWriter.h"

#include <algorithm>
#include <cstring>

#include "Win/MmReg.h"
#include "Win/WinGdi.h"

namespace {

constexpr DWORD kPcmFormatBytes = 16;  // WAVEFORMATEX without cbSize
constexpr INT_PTR kMaxStreams = 256;   // two hexadecimal digits in the chunk ids

char HexDigit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

FOURCC MakeStreamChunkId(int stream, WORD twocc) {
  return static_cast<FOURCC>(static_cast<BYTE>(HexDigit((stream >> 4) & 0xF))) |
         static_cast<FOURCC>(static_cast<BYTE>(HexDigit(stream & 0xF))) << 8 | static_cast<FOURCC>(twocc) << 16;
}

DWORD IndexFlagsOf(CHUNK_KIND kind) {
  switch (kind) {
    case CHUNK_AUDIO: return AVIIF_TWOCC | AVIIF_KEYFRAME;
    case CHUNK_KEYFRAME: return AVIIF_KEYFRAME;
    case CHUNK_DELTAFRAME: return 0;
    case CHUNK_KIND6: return AVIIF_KIND6;
    case CHUNK_KIND8: return AVIIF_KIND8;
    default: return AVIIF_KEYFRAME;
  }
}

// A header's data as a byte range the writer may read; FALSE for a negative length or missing data.
bool DataOf(const BUFFERHDR* hdr, const void** data, DWORD* length) {
  if (!hdr || hdr->dwLength < 0) return false;
  *length = static_cast<DWORD>(hdr->dwLength);
  *data = hdr->pData;
  return *length == 0 || *data != nullptr;
}

}  // namespace

CAviStreamWriter::CAviStreamWriter()
    : m_llNearLimit(kAviNear4GB), m_llClosedLimit(kAviClosed4GB), m_llRiffMaxEnd(kAviRiffMaxEnd) {
  Reset();
}

// Without Close the generator is closed as it stands, without the header rewrite.
CAviStreamWriter::~CAviStreamWriter() = default;

void CAviStreamWriter::Reset() {
  m_fccCurrentList = 0;
  std::memset(&m_avih, 0, sizeof m_avih);
  m_llAvihPos = 0;
  std::memset(&m_dmlh, 0, sizeof m_dmlh);
  m_llDmlhPos = 0;
  m_aStreams.RemoveAll();
  m_mode = AVI_MODE_UNDECIDED;
  m_lMicroSecPerFrame = 0;
}

LONG CAviStreamWriter::Open(LPCSTR fileName, LONG microSecPerFrame) {
  if (IsOpen()) Close();
  Reset();
  if (!m_generator.Open(fileName, TRUE)) return CFW_E_CREATE;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccRiff, kFccAvi), nullptr, 0) ||
      !m_generator.WriteChunk(CLRiffChunk(kFccList, kFccHdrl), nullptr, 0))
    return CFW_E_WRITE;
  m_fccCurrentList = kFccHdrl;

  m_lMicroSecPerFrame = microSecPerFrame == kNtscFrameTimeShort ? kNtscFrameTime : microSecPerFrame;
  m_avih.dwMicroSecPerFrame = static_cast<DWORD>(m_lMicroSecPerFrame);
  m_avih.dwPaddingGranularity = kAviPaddingGranularity;
  m_avih.dwFlags = AVIF_WASCAPTUREFILE | AVIF_HASINDEX;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccAvih), &m_avih, sizeof m_avih)) return CFW_E_WRITE;
  m_llAvihPos = m_generator.GetFile()->GetPosition() - kRiffHeaderBytes - sizeof m_avih;
  m_mode = AVI_MODE_UNDECIDED;
  return CFW_S_OK;
}

BOOL CAviStreamWriter::EndList(FOURCC fccType) {
  if (!m_generator.EndChunk(CLRiffChunk(kFccList, fccType))) return FALSE;
  m_fccCurrentList = fccType == kFccHdrl || fccType == kFccMovi ? 0 : kFccHdrl;
  return TRUE;
}

BOOL CAviStreamWriter::EndStreamList() { return m_fccCurrentList != kFccStrl || EndList(kFccStrl); }

LONG CAviStreamWriter::AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) {
  if (m_mode == AVI_MODE_UNDECIDED) m_mode = AVI_MODE_AVI10;
  if (streamId) *streamId = 0;
  if (!IsOpen()) return CFW_E_NOTOPEN;
  WORD tw = static_cast<WORD>(twocc);
  bool video = IsVideoTwocc(tw);
  if (!video && !IsAudioTwocc(tw)) return CFW_E_STREAMTYPE;
  // Streams stand in the header list, which is closed once writing has begun.
  if (m_fccCurrentList != kFccHdrl && m_fccCurrentList != kFccStrl) return CFW_E_WRITE;
  if (m_aStreams.GetSize() >= kMaxStreams) return CFW_E_WRITE;
  const void* formatData = nullptr;
  DWORD formatLength = 0;
  if (!DataOf(format, &formatData, &formatLength)) return CFW_E_WRITE;
  if (formatLength < (video ? sizeof(BITMAPINFOHEADER) : kPcmFormatBytes)) return CFW_E_WRITE;

  AVISTREAMENTRY entry{};
  AVIStreamHeader& strh = entry.strh;
  bool given = scale != 0 && rate != 0;
  if (video) {
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, formatData, sizeof bih);
    m_avih.dwWidth = static_cast<DWORD>(bih.biWidth);
    m_avih.dwHeight = static_cast<DWORD>(bih.biHeight);
    strh.fccType = kFccVids;
    strh.fccHandler = bih.biCompression;
    if (given) {
      strh.dwScale = scale;
      strh.dwRate = rate;
    } else if (m_lMicroSecPerFrame == kNtscFrameTime) {
      strh.dwScale = kNtscScale;
      strh.dwRate = kNtscRate;
    } else {
      strh.dwScale = static_cast<DWORD>(m_lMicroSecPerFrame);
      strh.dwRate = kMicrosecondsPerSecond;
    }
    strh.dwSampleSize = 0;
  } else {
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, formatData, std::min<DWORD>(formatLength, sizeof wfx));
    strh.fccType = kFccAuds;
    strh.fccHandler = 0;
    strh.dwScale = given ? scale : wfx.nBlockAlign;
    strh.dwRate = given ? rate : wfx.nAvgBytesPerSec;
    strh.dwSampleSize = wfx.nBlockAlign;
  }
  strh.dwQuality = kAviStreamQuality;

  if (!EndStreamList()) return CFW_E_WRITE;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccList, kFccStrl), nullptr, 0)) return CFW_E_WRITE;
  m_fccCurrentList = kFccStrl;
  entry.ckid = MakeStreamChunkId(static_cast<int>(m_aStreams.GetSize()), tw);
  if (!m_generator.WriteChunk(CLRiffChunk(kFccStrh), &strh, sizeof strh)) return CFW_E_WRITE;
  entry.llStrhPos = m_generator.GetFile()->GetPosition() - kRiffHeaderBytes - sizeof strh;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccStrf), formatData, formatLength)) return CFW_E_WRITE;

  m_aStreams.Add(entry);
  ++m_avih.dwStreams;
  if (streamId) *streamId = entry.ckid;
  return CFW_S_OK;
}

AVISTREAMENTRY* CAviStreamWriter::FindStream(FOURCC ckid) {
  for (INT_PTR i = 0; i < m_aStreams.GetSize(); ++i)
    if (m_aStreams[i].ckid == ckid) return &m_aStreams[i];
  return nullptr;
}

void CAviStreamWriter::CountChunk(AVISTREAMENTRY* stream, DWORD length) {
  AVIStreamHeader& strh = stream->strh;
  m_avih.dwSuggestedBufferSize = std::max(m_avih.dwSuggestedBufferSize, length);
  strh.dwSuggestedBufferSize = std::max(strh.dwSuggestedBufferSize, length);
  if (strh.fccType == kFccVids) {
    // A stream without a time base counts no rate rather than dividing by zero.
    ULONGLONG perSecond = strh.dwScale ? strh.dwRate / strh.dwScale : 0;
    ULONGLONG bytes = std::min<ULONGLONG>(perSecond * length, 0xFFFFFFFFu);
    m_avih.dwMaxBytesPerSec = std::max(m_avih.dwMaxBytesPerSec, static_cast<DWORD>(bytes));
    ++strh.dwLength;
  } else {
    // Without a sample size every chunk is one sample.
    strh.dwLength += strh.dwSampleSize ? length / strh.dwSampleSize : 1;
  }
}

BOOL CAviStreamWriter::WriteOdmlList() {
  if (!EndStreamList()) return FALSE;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccList, kFccOdml), nullptr, 0)) return FALSE;
  if (!m_generator.WriteChunk(CLRiffChunk(kFccDmlh), &m_dmlh, sizeof m_dmlh)) {
    // The next Write begins the list again from where it stood.
    m_generator.DropList();
    return FALSE;
  }
  m_llDmlhPos = m_generator.GetFile()->GetPosition() - kRiffHeaderBytes - sizeof m_dmlh;
  if (!m_generator.EndChunk(CLRiffChunk(kFccList, kFccOdml))) return FALSE;
  m_fccCurrentList = kFccHdrl;
  return TRUE;
}

LONG CAviStreamWriter::BeginMovi() {
  // Writing without a stream added is AVI 1.0 as well.
  if (m_mode == AVI_MODE_UNDECIDED) m_mode = AVI_MODE_AVI10;
  bool odml = m_mode == AVI_MODE_ODML_IDX1 || m_mode == AVI_MODE_ODML;
  // A first Write that failed after the 'odml' list leaves it in place for the next one.
  if (odml && m_llDmlhPos == 0 && !WriteOdmlList()) return CFW_E_WRITE;
  if (!EndStreamList()) return CFW_E_WRITE;
  if (m_fccCurrentList == kFccHdrl && !EndList(kFccHdrl)) return CFW_E_WRITE;
  CLRiffChunk movi(kFccList, kFccMovi);
  movi.m_llDataStart = kMoviRequestedPosition;
  if (!m_generator.WriteChunk(movi, nullptr, 0)) return CFW_E_WRITE;
  m_fccCurrentList = kFccMovi;
  for (INT_PTR i = 0; i < m_aStreams.GetSize(); ++i)
    if (CNewIndexCtrl* ctrl = m_generator.GetIndexCtrl(static_cast<int>(i))) ctrl->SetSampleSize(m_aStreams[i].strh.dwSampleSize);
  switch (m_mode) {
    case AVI_MODE_ODML_IDX1: m_generator.SetIndexMode(RIFF_INDEX_IDX1 | RIFF_INDEX_ODML); break;
    case AVI_MODE_ODML: m_generator.SetIndexMode(RIFF_INDEX_ODML); break;
    default: m_generator.SetIndexMode(RIFF_INDEX_IDX1); break;
  }
  return CFW_S_OK;
}

LONGLONG CAviStreamWriter::ProjectedEnd(LONGLONG extra, LONGLONG extraEntries) const {
  LONGLONG entries = m_generator.GetIdx1EntryCount() + extraEntries;
  const CLRiffFile* file = m_generator.GetFile();
  // The RIFF ends with a 'JUNK' out to the file's rounded end.
  LONGLONG endPad = kRiffHeaderBytes + file->GetAlignment();
  return file->GetPosition() + extra + kIdx1PadReserve + kRiffHeaderBytes +
         entries * static_cast<LONGLONG>(sizeof(AVIINDEXENTRY)) + endPad;
}

LONG CAviStreamWriter::CheckLimits() {
  LONGLONG end = ProjectedEnd(0, 0);
  if (end > m_llClosedLimit) return Close() == CFW_S_OK ? CFW_S_CLOSED4GB : CFW_E_WRITE;
  if (end > m_llNearLimit) return CFW_S_NEAR4GB;
  return CFW_S_OK;
}

LONG CAviStreamWriter::Write(DWORD streamId, BUFFERHDR* data) {
  if (!IsOpen()) return CFW_E_NOTOPEN;
  const void* bytes = nullptr;
  DWORD length = 0;
  if (!DataOf(data, &bytes, &length)) return CFW_E_WRITE;
  if (m_fccCurrentList != kFccMovi) {
    LONG result = BeginMovi();
    if (result != CFW_S_OK) return result;
  }
  if (m_mode == AVI_MODE_AVI10) {
    // A chunk that would carry the RIFF past its 32-bit size is refused; the file stays usable.
    ULONGLONG alignment = m_generator.GetFile()->GetDataAlignment();
    LONGLONG chunk = kRiffHeaderBytes + static_cast<LONGLONG>(length) + (length & 1) +
                     (alignment ? static_cast<LONGLONG>(alignment) + kRiffHeaderBytes : 0);
    if (ProjectedEnd(chunk, 1) > m_llRiffMaxEnd) return CFW_E_WRITE;
  }

  AVISTREAMENTRY* stream = FindStream(streamId);
  DWORD flags = IndexFlagsOf(ChunkKindOf(data));
  // Every PCM chunk is a point a reader can start from.
  if (stream && stream->strh.fccType == kFccAuds) flags |= AVIIF_KEYFRAME;
  // A chunk that did not go in is not counted: the headers describe what the file holds.
  if (!m_generator.WriteChunk(CLRiffChunk(streamId, 0, 0, flags), bytes, length)) return CFW_E_WRITE;
  if (stream) CountChunk(stream, length);
  // Frames count by the RIFF they landed in: a split happens as the chunk is begun.
  if (stream && stream->strh.fccType == kFccVids) {
    ++m_dmlh.dwGrandFrames;
    if (m_generator.GetRiffBase() == 0) ++m_avih.dwTotalFrames;
  }
  if (m_mode != AVI_MODE_AVI10) return CFW_S_OK;
  return CheckLimits();
}

LONG CAviStreamWriter::WriteSpecial(FOURCC fcc, void* param) {
  if (!IsOpen()) return CFW_E_NOTOPEN;
  switch (fcc) {
    case kFccSpecialOdml: {
      if (m_mode == AVI_MODE_AVI10) return CFW_E_WRITE;
      if (m_mode != AVI_MODE_UNDECIDED) return CFW_S_OK;
      // No choice, or one other than 0 and 2, is OpenDML with 'idx1'.
      m_mode = AVI_MODE_ODML_IDX1;
      if (param) {
        DWORD choice = *static_cast<const DWORD*>(param);
        if (choice == 0) m_mode = AVI_MODE_AVI10;
        if (choice == AVI_MODE_ODML) m_mode = AVI_MODE_ODML;
      }
      // Each stream list then gets its 'indx' as it is closed.
      if (m_mode != AVI_MODE_AVI10) m_generator.SetIndexMode(RIFF_INDEX_ODML);
      return CFW_S_OK;
    }
    case kFccSpecialIdx1:
      return m_generator.FlushStdIndexes() ? CFW_S_OK : CFW_E_WRITE;
    case kFccSpecialJunk: {
      if (!param) return CFW_E_WRITE;
      const DWORD* halves = static_cast<const DWORD*>(param);
      ULONGLONG alignment = static_cast<ULONGLONG>(halves[1]) << 32 | halves[0];
      CLRiffFile* file = m_generator.GetFile();
      if (alignment > 0xFFFFFFFFu || !file->SetDataAlignment(alignment)) return CFW_E_WRITE;
      if (alignment >= UserFiles::kSectorSize && !file->SetAlignment(static_cast<DWORD>(alignment))) return CFW_E_WRITE;
      return CFW_S_OK;
    }
    default: {
      const void* bytes = nullptr;
      DWORD length = 0;
      if (!DataOf(static_cast<const BUFFERHDR*>(param), &bytes, &length)) return CFW_E_WRITE;
      return m_generator.WriteChunk(CLRiffChunk(fcc), bytes, length) ? CFW_S_OK : CFW_E_WRITE;
    }
  }
}

BOOL CAviStreamWriter::RewriteAt(LONGLONG header, const void* data, DWORD size) {
  CLRiffFile* file = m_generator.GetFile();
  CLRiffChunk chunk;
  if (file->Seek(header, 0) != header || !file->Descend(&chunk) || chunk.m_cksize != size) return FALSE;
  return file->Write(data, size) == size;
}

BOOL CAviStreamWriter::RewriteHeaders() {
  BOOL ok = RewriteAt(m_llAvihPos, &m_avih, sizeof m_avih);
  if ((m_mode == AVI_MODE_ODML_IDX1 || m_mode == AVI_MODE_ODML) && m_llDmlhPos != 0)
    ok = RewriteAt(m_llDmlhPos, &m_dmlh, sizeof m_dmlh) && ok;
  for (INT_PTR i = 0; i < m_aStreams.GetSize(); ++i)
    ok = RewriteAt(m_aStreams[i].llStrhPos, &m_aStreams[i].strh, sizeof(AVIStreamHeader)) && ok;
  return ok;
}

LONG CAviStreamWriter::Close() {
  if (!IsOpen()) return CFW_E_NOTOPEN;
  BOOL ok = TRUE;
  // Readers need the 'movi' list even when no chunk went in (the first one met a full disk).
  if (m_fccCurrentList != kFccMovi) BeginMovi();
  if (m_fccCurrentList == kFccMovi) {
    // In the OpenDML modes the standard indexes are written inside the list as it ends.
    ok = EndList(kFccMovi);
  } else {
    ok = EndStreamList();
    if (m_fccCurrentList == kFccHdrl) ok = EndList(kFccHdrl) && ok;
  }
  bool odml = m_mode == AVI_MODE_ODML_IDX1 || m_mode == AVI_MODE_ODML;
  m_generator.ClearIndexMode(odml ? RIFF_INDEX_IDX1 : RIFF_INDEX_IDX1 | RIFF_INDEX_ODML);
  // In the first RIFF this writes 'idx1' from the entries collected.
  ok = m_generator.EndFinalRiff(CLRiffChunk(kFccRiff, kFccAvi)) && ok;
  // Readers that find the flag go looking for 'idx1'.
  if (m_generator.HasIdx1()) {
    m_avih.dwFlags |= AVIF_HASINDEX;
  } else {
    m_avih.dwFlags &= ~AVIF_HASINDEX;
  }
  CLRiffFile* file = m_generator.GetFile();
  LONGLONG end = file->GetPosition();
  // The headers tell what the file holds even when its end could not be written whole.
  ok = RewriteHeaders() && ok;
  file->Seek(end, 0);
  BOOL closed = m_generator.Close();
  Reset();
  return ok && closed ? CFW_S_OK : CFW_E_WRITE;
}
