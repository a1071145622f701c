/*
 * Keeps one CWnd object attached either to its own window or to a caller's that stands in, with
 * the own handle parked in m_hOwnWnd meanwhile. Each change of window releases the kept device
 * context, swaps the handles, takes a new context and then publishes both for other threads.
 * Moving, sizing and painting pass the client rectangle to the video channel, and when the channel
 * declines during a paint, the window draws its black background and text itself.
 */
#include "VideoWnd.h"

#include <cstring>

#include "MciAviInstance.h"
#include "TimeSplit.h"
#include "Win/MmReg.h"

namespace {

// CS_DBLCLKS is needed for the double right-click message to arrive at all, and CS_OWNDC gives the
// window a private context that can be held between messages.
constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
constexpr int kInformationX = 10;
constexpr int kInformationLines = 7;
constexpr size_t kLineBytes = 128;
constexpr LONG kMicrosecondsPerSecond = 1000000;
constexpr DWORD kBytesPerKilobyte = 1024;
constexpr int kMsPerHundredth = 10;
constexpr WORD kStereoChannels = 2;

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// White text on a transparent background, the context's own colour and mode restored after.
class CWhiteText {
 public:
  // Both calls return the value they replace, so setting and saving are one step. A private
  // context keeps its settings between paints, which is why they must be put back.
  explicit CWhiteText(HDC dc)
      : m_hDC(dc), m_Color(SetTextColor(dc, kVideoWndTextColor)), m_nMode(SetBkMode(dc, TRANSPARENT)) {}
  ~CWhiteText() {
    SetBkMode(m_hDC, m_nMode);
    SetTextColor(m_hDC, m_Color);
  }
  CWhiteText(const CWhiteText&) = delete;
  CWhiteText& operator=(const CWhiteText&) = delete;

  void Line(int x, int y, const char* text) { TextOutA(m_hDC, x, y, text, static_cast<int>(strlen(text))); }

 private:
  HDC m_hDC;
  COLORREF m_Color;
  int m_nMode;
};

// An audio-only file may give no frame period: it has no frame rate then.
long FrameRate(DWORD microSecPerFrame) {
  if (microSecPerFrame == 0) return 0;
  // Adding half the period rounds to the nearest rate: 33367 microseconds gives 30, where plain
  // division would give 29.
  return static_cast<long>((kMicrosecondsPerSecond + microSecPerFrame / 2) / microSecPerFrame);
}

}  // namespace

BEGIN_MESSAGE_MAP(CVideoWnd, CWnd)
  ON_WM_PAINT()
  ON_WM_MOVE()
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_RBUTTONDBLCLK()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CVideoWnd::Create(const RECT& rect) {
  // A caller's window that went away gives the own window back; an own window that went away
  // is made anew.
  if (m_hWnd && !IsWindow(m_hWnd)) DetachWindow();
  if (m_hWnd && !IsWindow(m_hWnd)) Detach();
  if (m_hWnd) return TRUE;
  const RECT place = IsEmpty(rect) ? kVideoWndDefaultRect : rect;
  LPCSTR windowClass = AfxRegisterWndClass(kClassStyle, LoadCursorA(nullptr, IDC_ARROW),
                                           static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)),
                                           LoadIconA(nullptr, IDI_APPLICATION));
  if (!windowClass) return FALSE;
  if (!CreateEx(0, windowClass, kVideoWndTitle, WS_OVERLAPPEDWINDOW, place.left, place.top,
                place.right - place.left, place.bottom - place.top, nullptr, nullptr))
    return FALSE;
  ShowWindow(SW_HIDE);
  // The context is taken before publishing, because Publish reads it from m_pDC.
  KeepDC();
  Publish();
  return TRUE;
}

BOOL CVideoWnd::AttachWindow(HWND window) {
  DetachWindow();
  // An own window that is still alive is kept; a lost one is made again at the default place.
  if (!Create(RECT{})) return FALSE;
  if (window) {
    ShowWindow(SW_HIDE);
    // The context must be released while its window is still attached, since ReleaseDC works on
    // the current handle.
    ReleaseKeptDC();
    m_hOwnWnd = Detach();
    if (!Attach(window)) {
      // The caller's window could not be taken, so the own one is put back with a new context
      // before the failure is reported.
      Attach(m_hOwnWnd);
      m_hOwnWnd = nullptr;
      KeepDC();
      Publish();
      return FALSE;
    }
  }
  // DetachWindow gave up the context and Create returns early for a living window, so it is taken
  // again here for whichever window is now attached.
  KeepDC();
  Publish();
  return TRUE;
}

HWND CVideoWnd::DetachWindow() {
  ReleaseKeptDC();
  HWND caller = nullptr;
  if (m_hOwnWnd) {
    caller = Detach();
    // The own window may have been destroyed meanwhile; then the next Create makes a new one.
    Attach(m_hOwnWnd);
    m_hOwnWnd = nullptr;
  }
  Publish();
  return caller;
}

void CVideoWnd::Destroy() {
  // With the own window back in place first, the destroy below cannot hit a caller's window.
  DetachWindow();
  if (m_hWnd) DestroyWindow();
  Publish();
}

BOOL CVideoWnd::UpdateOverlay(BOOL first, BOOL second) {
  if (!m_pOwner || !m_hWnd) return FALSE;
  RECT screen{};
  GetClientRect(&screen);
  // The channel expects screen coordinates, so a client area of 336 by 268 keeps its size and only
  // its origin moves.
  ClientToScreen(&screen);
  return m_pOwner->Video().DrawWindow(&screen, first, second);
}

CMciAviInstance* CVideoWnd::SetOwner(CMciAviInstance* owner) {
  CMciAviInstance* previous = m_pOwner;
  m_pOwner = owner;
  return previous;
}

void CVideoWnd::KeepDC() {
  if (!m_pDC) m_pDC = GetDC();
}

void CVideoWnd::Publish() {
  m_hPublished = m_hWnd;
  m_hPublishedDC = m_pDC ? m_pDC->GetSafeHdc() : nullptr;
}

void CVideoWnd::ReleaseKeptDC() {
  if (m_pDC) ReleaseDC(m_pDC);
  m_pDC = nullptr;
}

void CVideoWnd::OnPaint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(m_hWnd, &paint);
  // When the channel takes the rectangle, nothing is painted here, so the video is not overdrawn.
  if (dc && !UpdateOverlay(FALSE, TRUE)) {
    RECT client{};
    GetClientRect(&client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The banner also serves when information is wanted but no file is open.
    if (!m_bInformation || !DrawInformation(dc)) DrawBanner(dc);
  }
  EndPaint(m_hWnd, &paint);
}

// The temporary lives until the end of the statement, so the context's settings are restored right
// after the line is drawn.
void CVideoWnd::DrawBanner(HDC dc) { CWhiteText(dc).Line(0, 0, kVideoWndBanner); }

BOOL CVideoWnd::DrawInformation(HDC dc) {
  if (!m_pOwner) return FALSE;
  CAVISource& source = m_pOwner->Source();
  const MainAVIHeader* main = source.MainHeader();
  if (!main) return FALSE;
  const CTimeSplit length(source.GetLength());
  const auto* audio = static_cast<const WAVEFORMATEX*>(source.StreamFormat(AviFcc::Auds));

  char lines[kInformationLines][kLineBytes];
  // Milliseconds are cut to hundredths: 3 s and 456 ms show as "3,45s".
  wsprintfA(lines[0], "%ld frames = %dh %dm %d,%02ds", static_cast<long>(main->dwTotalFrames), length.m_wHours,
            length.m_wMinutes, length.m_wSeconds, length.m_wMilliseconds / kMsPerHundredth);
  wsprintfA(lines[1], "Frame rate: %ld frames/sec", FrameRate(main->dwMicroSecPerFrame));
  wsprintfA(lines[2], "Data rate: %ld KBytes / sec", static_cast<long>(main->dwMaxBytesPerSec / kBytesPerKilobyte));
  wsprintfA(lines[3], "Video format: %ld * %ld", static_cast<long>(main->dwWidth), static_cast<long>(main->dwHeight));
  if (audio)
    wsprintfA(lines[4], "Audio format: %ld samples * %d bit per sec %s", static_cast<long>(audio->nSamplesPerSec),
              audio->wBitsPerSample, audio->nChannels == kStereoChannels ? "stereo" : "mono");
  else
    wsprintfA(lines[4], "Audio format: n.a.");
  wsprintfA(lines[5], "Buffers: %ld video + %ld audio", 0L, 0L);
  wsprintfA(lines[6], "AVI was %s and has %s.", (main->dwFlags & AVIF_WASCAPTUREFILE) ? "captured" : "calculated",
            (main->dwFlags & AVIF_HASINDEX) ? "an index" : "no index");

  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  CWhiteText text(dc);
  // Half a text height is left above the first line: at height 16 the lines start at 8, 24, 40 and
  // so on.
  int y = metrics.tmHeight / 2;
  for (const char* line : lines) {
    text.Line(kInformationX, y, line);
    y += metrics.tmHeight;
  }
  return TRUE;
}

void CVideoWnd::OnMove(int, int) {
  // The window's normal handling goes first; the overlay then follows to the new place.
  Default();
  UpdateOverlay(TRUE, FALSE);
}

void CVideoWnd::OnSize(UINT, int, int) {
  Default();
  UpdateOverlay(TRUE, FALSE);
}

// Claiming the erase is done keeps the background from being wiped before OnPaint, which fills the
// area itself when no video covers it.
BOOL CVideoWnd::OnEraseBkgnd(CDC*) { return TRUE; }

void CVideoWnd::OnRButtonDblClk(UINT, CPoint) {
  m_bInformation = !m_bInformation;
  Invalidate(FALSE);
  // Paints at once, so the switch shows without waiting for the message queue to empty.
  UpdateWindow();
}

void CVideoWnd::OnDestroy() {
  // If a caller's window is the one going, this returns the object to its own window.
  DetachWindow();
  // The window goes after this message; no other thread may take it up meanwhile.
  m_hPublished = nullptr;
  m_hPublishedDC = nullptr;
  Default();
}
