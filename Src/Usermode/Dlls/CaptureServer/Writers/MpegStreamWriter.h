// The MPEG writer: the video stream as a plain MPEG video elementary stream (buffers as they come,
// byte order corrected, GOP time codes renumbered into one continuous sequence, a sequence end
// code at close, exact length), and the audio stream in a file beside it: PCM as a RIFF WAVE
// file, any other format as raw bytes (".mpa" for MPEG audio, ".wav" otherwise).
#pragma once

#include <vector>

#include "CachedFile.h"
#include "Mfc/AfxString.h"
#include "RiffGenerator.h"
#include "StreamFileWriter.h"

constexpr FOURCC kFccMpegVideoStream = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC kFccMpegAudioStream = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC kFccWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFccFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kFccData = mmioFOURCC('d', 'a', 't', 'a');

// Open flags of the video and raw audio files: cached, create, not shared, read and write.
#define MPEG_OPEN_FLAGS (CCF_CACHED | CCF_CREATE | CCF_SHARE_NONE | 0x2u)
#define WAVE_FORMAT_MPEG 0x0050
constexpr DWORD kMpegDefaultTimeCodeScale = 1;
constexpr DWORD kMpegDefaultTimeCodeRate = 25;

class CMpegStreamWriter : public CStreamFileWriter {
 public:
  CMpegStreamWriter();
  ~CMpegStreamWriter() override;

  LONG AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) override;
  // Names only; the files are created by AddStream.
  LONG Open(LPCSTR fileName, LONG microSecPerFrame) override;
  LONG WriteSpecial(FOURCC fcc, void* param) override;
  LONG Write(DWORD streamId, BUFFERHDR* data) override;
  LONG Close() override;
  BOOL IsOpen() override;

  const CString& GetVideoName() const { return m_strVideoName; }
  const CString& GetAudioName() const { return m_strAudioName; }
  LONGLONG GetGopBase() const { return m_llGopBase; }
  LONGLONG GetPictureCount() const { return m_llPictureCount; }

  // Buffer helpers (on bytes the writer owns).
  // TRUE when the first start code found is byte-swapped, or none is found. In-order start codes
  // are looked for at every byte (zero stuffing may shift them), swapped ones in the words of the
  // swap.
  static BOOL IsByteSwapped(const BYTE* data, DWORD length);
  // Reverses every 32-bit word, the words counted back from the end of the data.
  static void SwapWords(BYTE* data, DWORD length);
  // Counts the buffer's picture and renumbers its GOP time code; CFW_E_NOSTARTCODE when no
  // start code stands where one is expected (then nothing is counted).
  LONG RenumberTimeCode(BYTE* data, DWORD length);

 private:
  LONG AddVideo(DWORD scale, DWORD rate);
  LONG AddAudio(const void* format, DWORD length);
  LONG WriteVideo(const BYTE* data, DWORD length);
  void RenumberGop(BYTE* timeCode);
  // Appends a buffer whole, or nothing of it.
  static BOOL WriteWhole(CCachedFile& file, const void* data, DWORD length);
  // Closes a plain file and cuts it to exactly its logical length.
  static BOOL CloseExact(CCachedFile& file, LPCSTR name);

  CString m_strVideoName;
  CString m_strAudioName;
  CString m_strBaseName;
  CCachedFile m_videoFile;
  CCachedFile m_rawAudioFile;
  CLRiffGenerator m_wavGenerator;
  BOOL m_bRawAudio;
  BOOL m_bAudioAdded;
  DWORD m_dwTimeCodeScale;
  DWORD m_dwTimeCodeRate;
  LONGLONG m_llGopBase;       // picture number of the first GOP's time code, -1 before it
  LONGLONG m_llPictureCount;  // video buffers counted so far
  std::vector<BYTE> m_copy;   // the writer's own copy of a video buffer: the caller's stays as lent
};
