#include "MpegStreamWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GopTimeCode.h"
#include "Win/MmReg.h"

namespace {

constexpr DWORD kPcmFormatBytes = 16;  // WAVEFORMATEX without cbSize
const BYTE kSequenceEndCode[kMpegStartCodeBytes] = {0, 0, 1, kMpegSequenceEndCode};

bool DataOf(const BUFFERHDR* hdr, const void** data, DWORD* length) {
  if (!hdr || hdr->dwLength < 0) return false;
  *length = static_cast<DWORD>(hdr->dwLength);
  *data = hdr->pData;
  return *length == 0 || *data != nullptr;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool IsStartCodeAt(const BYTE* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1; }

}  // namespace

CMpegStreamWriter::CMpegStreamWriter()
    : m_bRawAudio(FALSE),
      m_bAudioAdded(FALSE),
      m_dwTimeCodeScale(kMpegDefaultTimeCodeScale),
      m_dwTimeCodeRate(kMpegDefaultTimeCodeRate),
      m_llGopBase(-1),
      m_llPictureCount(0) {}

CMpegStreamWriter::~CMpegStreamWriter() { Close(); }

LONG CMpegStreamWriter::Open(LPCSTR fileName, LONG microSecPerFrame) {
  if (IsOpen()) Close();
  m_strVideoName = fileName;
  // Only a '.' in the file's own name starts an extension, not one in a directory name.
  int dot = m_strVideoName.ReverseFind('.');
  for (int i = dot + 1; dot >= 0 && i < m_strVideoName.GetLength(); ++i)
    if (IsPathSeparator(m_strVideoName[i])) dot = -1;
  if (dot < 0) {
    m_strBaseName = m_strVideoName;
    m_strVideoName += ".mp2";
  } else {
    m_strBaseName = m_strVideoName.Left(dot);
  }
  m_strAudioName = m_strBaseName + ".wav";
  return CFW_S_OK;
}

LONG CMpegStreamWriter::AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) {
  if (streamId) *streamId = 0;
  WORD tw = static_cast<WORD>(twocc);
  LONG result;
  if (IsVideoTwocc(tw)) {
    result = AddVideo(scale, rate);
    if (result == CFW_S_OK && streamId) *streamId = kFccMpegVideoStream;
    return result;
  }
  if (!IsAudioTwocc(tw)) return CFW_E_STREAMTYPE;
  const void* data = nullptr;
  DWORD length = 0;
  if (!DataOf(format, &data, &length) || length < kPcmFormatBytes) return CFW_E_WRITE;
  result = AddAudio(data, length);
  if (result == CFW_S_OK && streamId) *streamId = kFccMpegAudioStream;
  return result;
}

LONG CMpegStreamWriter::AddVideo(DWORD scale, DWORD rate) {
  if (m_videoFile.IsOpen()) return CFW_E_CHUNKID;
  if (!m_videoFile.Open(m_strVideoName, MPEG_OPEN_FLAGS)) return CFW_E_CREATE;
  if (scale != 0 && rate != 0) {
    m_dwTimeCodeScale = scale;
    m_dwTimeCodeRate = rate;
  }
  return CFW_S_OK;
}

LONG CMpegStreamWriter::AddAudio(const void* format, DWORD length) {
  // One audio stream: a second would land in a file of the same name.
  if (m_bAudioAdded) return CFW_E_CHUNKID;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, format, std::min<DWORD>(length, sizeof wfx));
  BOOL raw = wfx.wFormatTag != WAVE_FORMAT_PCM;
  m_strAudioName = m_strBaseName + (wfx.wFormatTag == WAVE_FORMAT_MPEG ? ".mpa" : ".wav");
  if (raw) {
    if (!m_rawAudioFile.Open(m_strAudioName, MPEG_OPEN_FLAGS)) return CFW_E_CREATE;
  } else {
    if (!m_wavGenerator.Open(m_strAudioName, TRUE)) return CFW_E_CREATE;
    if (!m_wavGenerator.WriteChunk(CLRiffChunk(kFccRiff, kFccWave), nullptr, 0) ||
        !m_wavGenerator.WriteChunk(CLRiffChunk(kFccFmt), format, length) ||
        !m_wavGenerator.BeginChunk(CLRiffChunk(kFccData), TRUE)) {
      m_bRawAudio = FALSE;
      m_bAudioAdded = TRUE;
      return CFW_E_WRITE;
    }
  }
  m_bRawAudio = raw;
  m_bAudioAdded = TRUE;
  return CFW_S_OK;
}

LONG CMpegStreamWriter::WriteSpecial(FOURCC, void*) { return CFW_E_WRITE; }

LONG CMpegStreamWriter::Write(DWORD streamId, BUFFERHDR* data) {
  const void* bytes = nullptr;
  DWORD length = 0;
  if (streamId != kFccMpegAudioStream && streamId != kFccMpegVideoStream) return CFW_E_CHUNKID;
  if (!DataOf(data, &bytes, &length)) return CFW_E_WRITE;
  if (streamId == kFccMpegVideoStream) return WriteVideo(static_cast<const BYTE*>(bytes), length);
  if (!m_bAudioAdded) return CFW_E_NOTOPEN;
  if (m_bRawAudio) {
    if (!m_rawAudioFile.IsOpen()) return CFW_E_NOTOPEN;
    return WriteWhole(m_rawAudioFile, bytes, length) ? CFW_S_OK : CFW_E_WRITE;
  }
  if (!m_wavGenerator.IsOpen()) return CFW_E_NOTOPEN;
  return m_wavGenerator.WriteData(bytes, length) ? CFW_S_OK : CFW_E_WRITE;
}

LONG CMpegStreamWriter::WriteVideo(const BYTE* data, DWORD length) {
  if (!m_videoFile.IsOpen()) return CFW_E_NOTOPEN;
  m_copy.assign(data, data + length);
  BYTE* own = m_copy.data();
  if (IsByteSwapped(own, length)) SwapWords(own, length);
  // A buffer without the start codes expected is still written, only not counted.
  LONGLONG gopBase = m_llGopBase, pictures = m_llPictureCount;
  RenumberTimeCode(own, length);
  if (WriteWhole(m_videoFile, own, length)) return CFW_S_OK;
  // The buffer did not go in: the time codes go on as if it had never come.
  m_llGopBase = gopBase;
  m_llPictureCount = pictures;
  return CFW_E_WRITE;
}

BOOL CMpegStreamWriter::WriteWhole(CCachedFile& file, const void* data, DWORD length) {
  LONGLONG at = file.GetPosition();
  if (file.Write(data, length) == length) return TRUE;
  // A stream that ends in half a buffer would end in half a picture.
  file.DropTail(at);
  return FALSE;
}

BOOL CMpegStreamWriter::IsByteSwapped(const BYTE* data, DWORD length) {
  // Zero stuffing may put an in-order start code on any byte; a swapped one stands in a word
  // of the swap, and those are counted back from the end.
  const DWORD grid = length % 4;
  for (DWORD i = 0; i + 4 <= length; ++i) {
    const BYTE* w = data + i;
    if (w[0] == 0 && w[1] == 0 && w[2] == 1) return FALSE;
    if (i % 4 == grid && w[1] == 1 && w[2] == 0 && w[3] == 0) return TRUE;
  }
  return TRUE;
}

void CMpegStreamWriter::SwapWords(BYTE* data, DWORD length) {
  for (DWORD i = length % 4; i + 4 <= length; i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
}

LONG CMpegStreamWriter::RenumberTimeCode(BYTE* data, DWORD length) {
  bool sequenceSeen = false;
  for (DWORD i = 0; i + kMpegStartCodeBytes <= length;) {
    if (!IsStartCodeAt(data + i)) {
      // Before the sequence header only zero stuffing may stand ahead of a start code.
      if (!sequenceSeen && data[i] != 0) return CFW_E_NOSTARTCODE;
      ++i;
      continue;
    }
    BYTE code = data[i + 3];
    if (code == kMpegPictureStartCode) {
      ++m_llPictureCount;
      return CFW_S_OK;
    }
    if (code == kMpegGroupStartCode) {
      // The time code is rewritten only when all of it lies inside the buffer.
      DWORD timeCode = i + kMpegStartCodeBytes;
      bool first = m_llGopBase < 0;
      if (timeCode + kGopTimeCodeBytes <= length) RenumberGop(data + timeCode);
      // The sequence counts from the first GOP: pictures ahead of it have no time code.
      if (first && m_llGopBase >= 0) m_llPictureCount = 0;
      ++m_llPictureCount;
      return CFW_S_OK;
    }
    if (code == kMpegSequenceHeaderCode) sequenceSeen = true;
    i += kMpegStartCodeBytes;
  }
  return CFW_E_NOSTARTCODE;
}

void CMpegStreamWriter::RenumberGop(BYTE* timeCode) {
  CGopTimeCode tc(timeCode);
  long double f = static_cast<long double>(m_dwTimeCodeRate) / m_dwTimeCodeScale;
  if (m_llGopBase < 0) {
    long double seconds = tc.GetHours() * 3600.0L + tc.GetMinutes() * 60.0L + tc.GetSeconds();
    m_llGopBase = static_cast<LONGLONG>(std::trunc(seconds * f)) + tc.GetPictures();
    return;
  }
  LONGLONG n = m_llGopBase + m_llPictureCount;
  // The numbering counts every picture: a drop-frame flag would tell readers otherwise.
  tc.SetDropFrame(FALSE);
  // The clock goes round after 23 hours; the rest is counted from the hours as they ran.
  LONGLONG hours = static_cast<LONGLONG>(std::trunc(n / (f * 3600)));
  tc.SetHours(static_cast<DWORD>(hours % kGopHoursPerDay));
  LONGLONG n1 = n - static_cast<LONGLONG>(std::trunc(f * static_cast<long double>(hours) * 3600));
  tc.SetMinutes(static_cast<DWORD>(std::trunc(n1 / (f * 60))));
  LONGLONG n2 = n1 - static_cast<LONGLONG>(std::trunc(f * tc.GetMinutes() * 60));
  tc.SetSeconds(static_cast<DWORD>(std::trunc(n2 / f)));
  tc.SetPictures(static_cast<DWORD>(n2 - static_cast<LONGLONG>(std::trunc(tc.GetSeconds() * f))));
}

BOOL CMpegStreamWriter::CloseExact(CCachedFile& file, LPCSTR name) {
  LONGLONG end = file.Seek(0, 2);
  BOOL ok = file.Close();
  // The cached file ends on its sector alignment; the stream must end where its bytes do.
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ok;
  LARGE_INTEGER to{};
  to.QuadPart = end;
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) ok = FALSE;
  CloseHandle(h);
  return ok;
}

LONG CMpegStreamWriter::Close() {
  BOOL ok = TRUE;
  if (m_videoFile.IsOpen()) {
    ok = m_videoFile.Write(kSequenceEndCode, sizeof kSequenceEndCode) == sizeof kSequenceEndCode;
    ok = CloseExact(m_videoFile, m_strVideoName) && ok;
  }
  if (m_rawAudioFile.IsOpen()) ok = CloseExact(m_rawAudioFile, m_strAudioName) && ok;
  if (m_wavGenerator.IsOpen()) {
    ok = m_wavGenerator.EndChunk(CLRiffChunk(kFccData)) && ok;
    ok = m_wavGenerator.EndFinalRiff(CLRiffChunk(kFccRiff, kFccWave)) && ok;
    ok = m_wavGenerator.Close() && ok;
  }
  m_bAudioAdded = FALSE;
  return ok ? CFW_S_OK : CFW_E_WRITE;
}

BOOL CMpegStreamWriter::IsOpen() {
  return m_videoFile.IsOpen() || m_rawAudioFile.IsOpen() || m_wavGenerator.IsOpen();
}
