/*
 * Answers the draw messages of one codec instance by decoding each MJPEG frame to RGB and handing
 * the picture to the frame store within the same call. DrawBegin has to succeed before Draw is
 * accepted; it sets the format, window and destination that the following frames use, until
 * DrawEnd. SetState can change the window and DrawWindow the rectangle in between. One mutex
 * covers this state and the drawn and skipped counts, which GetState reports.
 */
#include "DrawCodec.h"

#include <cstdlib>
#include <cstring>

#include "CodecState.h"
#include "MjpegDecoder.h"
#include "Vfw/FrameStore.h"
#include "Vfw/InstalledCodecs.h"

namespace {

constexpr DWORD kCodecVersion = 0x00010000;

void CopyText(WCHAR* to, size_t capacity, const char* text) {
  // Writes no terminator: the target must already be zeroed, as GetInfo does. At most capacity - 1
  // characters are copied, so the last zero stays.
  for (size_t i = 0; i + 1 < capacity && text[i]; ++i) to[i] = static_cast<WCHAR>(text[i]);
}

// Copied bytewise because a caller's block need not be aligned for a DWORD.
void PutWord(BYTE* block, size_t offset, DWORD value) { std::memcpy(block + offset, &value, sizeof(value)); }

DWORD WordAt(const BYTE* block, size_t offset) {
  DWORD value;
  std::memcpy(&value, block + offset, sizeof(value));
  return value;
}

// Clears the whole block, so a caller must have read the key out of it first. A block of 20 bytes
// gets a payload size of 4, one of 46 gets 30.
void PutHeader(BYTE* block, DWORD key, DWORD blockSize) {
  std::memset(block, 0, blockSize);
  PutWord(block, offsetof(DrawCodecState::Header, Key), key);
  PutWord(block, offsetof(DrawCodecState::Header, PayloadSize), blockSize - sizeof(DrawCodecState::Header));
}

}  // namespace

bool CDrawCodec::Accepts(const BITMAPINFOHEADER* format) {
  if (!format || format->biSize < sizeof(BITMAPINFOHEADER)) return false;
  const DWORD c = format->biCompression;
  if (c != kHandler && c != MAKEFOURCC('m', 'j', 'p', 'g')) return false;
  // A negative height marks a top-down bitmap; only the size matters here, so -480 passes as 480.
  const LONG height = std::labs(format->biHeight);
  return format->biWidth > 0 && format->biWidth <= kMaxSide && height > 0 && height <= kMaxSide;
}

LRESULT CDrawCodec::GetInfo(ICINFO* info, DWORD size) {
  // A null pointer asks how large the block has to be.
  if (!info) return sizeof(ICINFO);
  if (size < sizeof(ICINFO)) return 0;
  std::memset(info, 0, sizeof(ICINFO));
  info->dwSize = sizeof(ICINFO);
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = kHandler;
  info->dwFlags = VIDCF_DRAW;
  info->dwVersion = kCodecVersion;
  info->dwVersionICM = ICVERSION;
  CopyText(info->szName, 16, "MJPEG");
  CopyText(info->szDescription, 128, "Lumo MJPEG draw codec");
  CopyText(info->szDriver, 128, Machine::Vfw::kMjpegDrawCodecModule);
  return sizeof(ICINFO);
}

LRESULT CDrawCodec::GetState(BYTE* block, DWORD size) {
  if (!block) return 0;
  if (size < DrawCodecState::kMinimumSize) {
    std::memset(block, 0, size);
    return size;
  }
  // Sizes 9 to 15 pass the minimum but cannot hold the header, so the key is not read from them.
  if (size < sizeof(DrawCodecState::Header)) return 0;
  const DWORD key = WordAt(block, offsetof(DrawCodecState::Header, Key));
  std::lock_guard<std::mutex> hold(m_Lock);
  if (key == DrawCodecState::kWindowKey && size >= DrawCodecState::kWindowSize) {
    PutHeader(block, key, DrawCodecState::kWindowSize);
    PutWord(block, sizeof(DrawCodecState::Header), static_cast<DWORD>(reinterpret_cast<uintptr_t>(m_Window)));
    return DrawCodecState::kWindowSize;
  }
  if (key == DrawCodecState::kDrawCountsKey && size >= DrawCodecState::kDrawCountsSize) {
    PutHeader(block, key, DrawCodecState::kDrawCountsSize);
    PutWord(block, DrawCodecState::kDrawnOffset, m_Drawn);
    PutWord(block, DrawCodecState::kSkippedOffset, m_Skipped);
    return DrawCodecState::kDrawCountsSize;
  }
  return 0;
}

LRESULT CDrawCodec::SetState(const BYTE* block, DWORD size) {
  if (!block) return 0;
  if (size < DrawCodecState::kMinimumSize) return size;
  if (size < DrawCodecState::kWindowSize) return 0;
  // Only the window can be set; the draw counts key is answered 0 like an unknown one.
  if (WordAt(block, offsetof(DrawCodecState::Header, Key)) != DrawCodecState::kWindowKey) return 0;
  std::lock_guard<std::mutex> hold(m_Lock);
  m_Window = reinterpret_cast<HWND>(static_cast<uintptr_t>(WordAt(block, sizeof(DrawCodecState::Header))));
  return DrawCodecState::kWindowSize;
}

LRESULT CDrawCodec::DrawQuery(const BITMAPINFOHEADER* format) { return Accepts(format) ? ICERR_OK : ICERR_BADFORMAT; }

LRESULT CDrawCodec::DrawBegin(const ICDRAWBEGIN* begin, DWORD size) {
  if (!begin || size < sizeof(ICDRAWBEGIN)) return ICERR_BADSIZE;
  // An instance opened with ICMODE_QUERY can answer DrawQuery but not start drawing.
  if (m_Mode != ICMODE_DRAW) return ICERR_UNSUPPORTED;
  if (!Accepts(begin->lpbi)) return ICERR_BADFORMAT;
  // A query gets the same checks as a real begin but returns before any state changes, so a
  // sequence already running goes on undisturbed.
  if (begin->dwFlags & ICDRAW_QUERY) return ICERR_OK;
  std::lock_guard<std::mutex> hold(m_Lock);
  m_Format = *begin->lpbi;
  m_Window = begin->hwnd;
  // Turns position and size into edges: xDst 10 with dxDst 320 gives left 10, right 330.
  m_Destination = RECT{begin->xDst, begin->yDst, begin->xDst + begin->dxDst, begin->yDst + begin->dyDst};
  m_Begun = true;
  return ICERR_OK;
}

LRESULT CDrawCodec::Draw(const ICDRAW* draw, DWORD size) {
  if (!draw || size < sizeof(ICDRAW)) return ICERR_BADSIZE;
  std::lock_guard<std::mutex> hold(m_Lock);
  if (!m_Begun) return ICERR_ERROR;
  // A null frame repeats the picture on the screen.
  if ((draw->dwFlags & ICDRAW_NULLFRAME) || !draw->lpData || draw->cbData == 0) return ICERR_OK;
  // A late frame is counted but not decoded. Null frames have returned above and enter neither
  // count.
  if (draw->dwFlags & ICDRAW_HURRYUP) {
    ++m_Skipped;
    return ICERR_OK;
  }
  const auto* format = static_cast<const BITMAPINFOHEADER*>(draw->lpFormat);
  // A frame without its own format uses the one copied at DrawBegin.
  if (!format) format = &m_Format;
  if (!Accepts(format)) return ICERR_BADFORMAT;
  Machine::Vfw::DrawnFrame frame;
  frame.Width = format->biWidth;
  frame.Height = std::labs(format->biHeight);
  switch (DecodeMjpegFrame(static_cast<const BYTE*>(draw->lpData), draw->cbData, frame.Width, frame.Height,
                           &frame.Rgb)) {
    case MjpegDecodeResult::Ok:
      break;
    case MjpegDecodeResult::WrongSize:
      return ICERR_BADIMAGESIZE;
    case MjpegDecodeResult::Corrupt:
      return ICERR_ERROR;
  }
  frame.Window = m_Window;
  frame.Destination = m_Destination;
  frame.Time = draw->lTime;
  // Reached only after a successful decode, so a bad frame is neither stored nor counted. The
  // store takes its own lock inside this one and never calls back into the codec.
  Machine::Vfw::StoreDrawnFrame(std::move(frame));
  ++m_Drawn;
  return ICERR_OK;
}

LRESULT CDrawCodec::DrawEnd() {
  std::lock_guard<std::mutex> hold(m_Lock);
  // Only the begun flag is reset; the window, rectangle and counts stay readable and carry over.
  m_Begun = false;
  return ICERR_OK;
}

LRESULT CDrawCodec::DrawWindow(const RECT* rect, DWORD size) {
  if (!rect || size < sizeof(RECT)) return ICERR_BADPARAM;
  std::lock_guard<std::mutex> hold(m_Lock);
  // The rectangle already holds edges, unlike the position and size in ICDRAWBEGIN. The next
  // DrawBegin replaces it.
  m_Destination = *rect;
  return ICERR_OK;
}

// It draws each frame as it comes and keeps no clock of its own: its caller keeps the time.
LRESULT CDrawCodec::DrawGetTime(LONG*) { return ICERR_UNSUPPORTED; }
