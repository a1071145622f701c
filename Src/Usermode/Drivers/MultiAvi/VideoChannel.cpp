/*
 * Moves video samples from the reader to the chosen output and keeps them near the play position.
 * Open fetches the format and picks the output, Begin starts a run and notes its start position,
 * and Pump then sends one sample per call. A sample the output refuses stays in m_pPending and is
 * offered again before a new one is read. End gives such a sample back, and Close runs Stop, Flush
 * and End before it lets the output go.
 */
#include "VideoChannel.h"

#include "CodecState.h"
#include "SlotRing.h"
#include "User/VersionApi.h"
#include "User/Wow32.h"

namespace {

constexpr FOURCC kVids = AviFcc::Vids;

DWORD RoundedSizeImage(DWORD suggested) {
  const uint64_t granule = CVideoChannel::kSizeImageGranule;
  // A size of 1 becomes 65536, 65536 stays, 65537 becomes 131072, and 0 stays 0.
  return static_cast<DWORD>((suggested + granule - 1) / granule * granule);
}

BOOL OnWindowsNT() {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof(info);
  return GetVersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// The state block carries a window as a 32-bit word, so handles pass through these two casts.
DWORD WindowWord(HWND window) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(window)); }
HWND WindowOf(DWORD word) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(word)); }

}  // namespace

CChannelOwner* CVideoChannel::SetOwner(CChannelOwner* owner) {
  CSingleLock hold(&m_Lock, TRUE);
  CChannelOwner* previous = m_pOwner;
  m_pOwner = owner;
  return previous;
}

BOOL CVideoChannel::IsOpen() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen();
}

BOOL CVideoChannel::IsDv() {
  CSingleLock hold(&m_Lock, TRUE);
  return m_bDv;
}

DWORD CVideoChannel::Compression() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() ? m_Format.biCompression : 0;
}

IVideoOut* CVideoChannel::Output() {
  CSingleLock hold(&m_Lock, TRUE);
  // The pointer stays owned by the channel and dies with the next Close, so a caller must not keep
  // it.
  return OutputOpen() ? m_pOut.get() : nullptr;
}

// A file without a frame period is refused: every frame time and index divides by it.
BOOL CVideoChannel::FetchFormat() {
  if (!m_pOwner) return FALSE;
  CAVISource& source = m_pOwner->Source();
  const auto* format = static_cast<const BITMAPINFOHEADER*>(source.StreamFormat(kVids));
  AVIStreamHeader* head = source.StreamHead(kVids);
  const MainAVIHeader* main = source.MainHeader();
  if (!format || !head || !main || main->dwMicroSecPerFrame == 0) return FALSE;
  // The audio channel chooses its output by this handler too.
  if (head->fccHandler == 0) head->fccHandler = format->biCompression;
  m_Head = *head;
  m_Format = *format;
  m_Format.biSize = sizeof(BITMAPINFOHEADER);  // the copy holds the header only
  m_Format.biSizeImage = RoundedSizeImage(head->dwSuggestedBufferSize);
  m_dwMicroSecPerFrame = main->dwMicroSecPerFrame;
  return TRUE;
}

BOOL CVideoChannel::OpenOutput() {
  m_pOut = ChooseVideoOut(m_pOwner->Host(), m_Head.fccHandler, &m_bDv);
  if (!m_pOut) return FALSE;
  if (m_pOut->Open(ICTYPE_VIDEO, m_Head.fccHandler, ICMODE_DRAW, &m_Format) != 0) {
    m_pOut.reset();
    m_bDv = FALSE;
    return FALSE;
  }
  // The reader's video stream is switched on only once the output has accepted the format in Open.
  m_pOwner->Source().__SetStream(kVids, TRUE);
  ICINFO info{};
  m_pOut->GetInfo(&info, sizeof(info));
  // The output must both claim drawing and accept this format; otherwise it is closed again and
  // the channel is left without one.
  if ((info.dwFlags & VIDCF_DRAW) && m_pOut->DrawQuery(&m_Format) == 0) return TRUE;
  Close();
  return FALSE;
}

BOOL CVideoChannel::Open() {
  CSingleLock hold(&m_Lock, TRUE);
  // An error from closing the old output fails this call, yet Close has dropped that output
  // already, so a second Open starts fresh.
  if (m_pOut && !Close()) return FALSE;
  if (!FetchFormat()) return FALSE;
  return OpenOutput();
}

BOOL CVideoChannel::Close() {
  CSingleLock hold(&m_Lock, TRUE);
  if (!m_pOut) return TRUE;
  // The run is wound up while the output is still open, because each of these calls needs it.
  // Their results are ignored; only the device's own close decides the answer.
  Stop();
  Flush();
  End();
  const long result = m_pOut->IsOpen() ? m_pOut->Close() : 0;
  m_pOut.reset();
  m_bDv = FALSE;
  m_dwFlags = 0;
  return result == 0;
}

BOOL CVideoChannel::Begin() {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen()) return FALSE;
  // A run in progress is ended first, which also returns its pending sample before the counts
  // start over.
  if (m_dwFlags & kDrawing) {
    Stop();
    Flush();
    End();
  }
  // Fetched again for each run, since the reader may have moved to blocks with another format
  // since Open.
  if (!FetchFormat()) return FALSE;
  m_dwSent = 0;
  m_dwSkipped = 0;
  // FrameIndex counts from here, so it must be the position at which this run begins.
  m_rtStart = m_pOwner->Position();
  HWND window = m_pOwner->VideoWindow();
  HDC dc = window ? m_pOwner->VideoWindowDC() : nullptr;
  RECT dest{};
  // Without a window context the output is asked for full screen with an empty rectangle, and
  // DrawWindow then answers FALSE for the whole run.
  DWORD flags = ICDRAW_FULLSCREEN;
  m_dwFlags &= ~kWindowKnown;
  if (dc) {
    flags = ICDRAW_HDC;
    dest = m_pOwner->VideoWindowRect();
    m_dwFlags |= kWindowKnown;
  }
  const long result = m_pOut->DrawBegin(flags, nullptr, window, dc, dest.left, dest.top, dest.right - dest.left,
                                        dest.bottom - dest.top, &m_Format, 0, 0, m_Format.biWidth,
                                        m_Format.biHeight, m_Head.dwRate, m_Head.dwScale);
  if (result != 0) return FALSE;
  m_dwFlags |= kDrawing;
  return TRUE;
}

BOOL CVideoChannel::End() {
  CSingleLock hold(&m_Lock, TRUE);
  if (!(m_dwFlags & kDrawing)) return FALSE;
  // The sample goes back to the reader even when the output is no longer open.
  if (m_pPending) {
    m_pOwner->Source().ReleaseSample(m_pPending);
    m_pPending = nullptr;
  }
  const long result = OutputOpen() ? m_pOut->DrawEnd() : VIDEOOUT_FAILED;
  m_dwFlags &= ~kDrawing;
  return result == 0;
}

BOOL CVideoChannel::Stop() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->DrawStop() == 0;
}

BOOL CVideoChannel::Resume() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->DrawStart() == 0;
}

BOOL CVideoChannel::Flush() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->DrawFlush() == 0;
}

BOOL CVideoChannel::Start() {
  CSingleLock hold(&m_Lock, TRUE);
  if (m_pOwner) m_rtStart = m_pOwner->Position();
  return Resume();
}

BOOL CVideoChannel::Draw(BUFFERHDR* sample, LONG frame) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen()) return FALSE;
  // Refused draws count too, so a sample offered twice adds two.
  ++m_dwSent;
  // Microseconds times ten are 100 ns units: frame 25 at 40000 microseconds per frame is due at
  // 10000000, one second. The cast keeps the product in 64 bits.
  CRefTime time = static_cast<LONGLONG>(frame) * m_dwMicroSecPerFrame * 10;
  return m_pOut->Draw(0, &m_Format, sample, frame, &time) == 0;
}

BOOL CVideoChannel::ShowFrame(BOOL keep) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen() || !m_pOwner) return FALSE;
  CAVISource& source = m_pOwner->Source();
  BUFFERHDR* sample = source.GetSample(kVids, m_pOwner->Position());
  if (!sample) return FALSE;
  if (m_bDv) sample->wFlags |= BHDR_STILLFRAME;
  // A still can be shown outside a run, so one is begun when needed. The frame is drawn as number
  // 0 and then rendered at once instead of waiting for its time.
  if (!(m_dwFlags & kDrawing)) Begin();
  Draw(sample, 0);
  source.ReleaseSample(sample);
  m_pOut->DrawRenderBuffer(nullptr);
  // With `keep` the run stays open for playback to follow; otherwise it is wound up again, even if
  // it was already going before this call.
  if (!keep) {
    Stop();
    Flush();
    End();
  }
  return TRUE;
}

// The frame that ends at `time`, counted from the start of this run.
LONGLONG CVideoChannel::FrameIndex(REFERENCE_TIME time) const {
  if (m_dwMicroSecPerFrame == 0) return 0;
  // With 40000 microseconds per frame, an end 1200000 units after the start gives 3, and the frame
  // that ends there is number 2. Zero and negative results are passed on unchanged.
  const LONGLONG g = (time - m_rtStart) / m_dwMicroSecPerFrame / 10;
  return g > 0 ? g - 1 : g;
}

// Video that has fallen behind the play position drops two frames to get back in step.
void CVideoChannel::CatchUp(REFERENCE_TIME next, REFERENCE_TIME position, LONGLONG* frame) {
  // Frames 0 to 3 of a run never trigger a skip. After that, with the position at 1000 ms, a frame
  // ending at 1079 ms does and one ending at 1080 ms does not.
  if (*frame <= kCatchUpFrames || next >= position + kCatchUpLag) return;
  CAVISource& source = m_pOwner->Source();
  for (DWORD i = 0; i < kSkippedPerCatchUp; ++i) source.SkipOne(kVids);
  m_dwSkipped += kSkippedPerCatchUp;
  *frame += kSkippedPerCatchUp;
}

BOOL CVideoChannel::OfferPending() {
  // The frame keeps the number it was first given, so its due time does not shift while it waits.
  if (!Draw(m_pPending, m_lPendingFrame)) return FALSE;
  m_pOwner->Source().ReleaseSample(m_pPending);
  m_pPending = nullptr;
  return TRUE;
}

BOOL CVideoChannel::Pump() {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen() || !m_pOwner) return FALSE;
  // Nothing new is read while a refused sample waits, which keeps the frames in order and at most
  // one pending.
  if (m_pPending) return OfferPending();
  CAVISource& source = m_pOwner->Source();
  const REFERENCE_TIME next = source.GetPosition(kVids);
  if (next == CAVISource::kNoPosition) return FALSE;
  const REFERENCE_TIME position = m_pOwner->Position();
  // The first three draws after Begin pass without pacing, with m_dwSent at 0, 1 and 2, so the
  // output has frames in hand early.
  if (m_dwSent > kUnpacedFrames) {
    const REFERENCE_TIME lead = source.GetOffset(kVids) + kChannelLead;
    // Playing backwards the positions fall, so the test is mirrored. FALSE here only means that it
    // is too early.
    if (m_pOwner->Forward() ? next > position + lead : next < position - lead) return FALSE;
  }
  REFERENCE_TIME end = next;
  BUFFERHDR* sample = source.GetNextSample(kVids, end);
  LONGLONG frame = FrameIndex(end);
  // This runs before the sample is tested, so video can catch up even when the reader had nothing
  // to give. The raised frame number is the one the sample below is drawn with.
  CatchUp(end, position, &frame);
  if (!sample) return FALSE;
  if (m_bDv) sample->wFlags &= static_cast<WORD>(~BHDR_STILLFRAME);
  // A sample without bytes is not drawn but still counts as consumed. A refused one is not
  // released here, as it now belongs to m_pPending.
  if (HasData(sample) && !Draw(sample, static_cast<LONG>(frame))) {
    m_pPending = sample;
    m_lPendingFrame = static_cast<LONG>(frame);
    return FALSE;
  }
  source.ReleaseSample(sample);
  return TRUE;
}

BOOL CVideoChannel::SetWindow(HWND* window) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen() || !window) return FALSE;
  const BOOL nt = OnWindowsNT();
  CodecWindowState block{};
  block.head.fccKey = CODECSTATE_HWND;
  block.head.cbPayload = sizeof(block.hWnd);
  // The block read here is written back with only its window word changed. The caller's `*window`
  // is replaced after both calls succeed, so a failure leaves it as it was.
  if (m_pOut->GetState(&block, sizeof(block)) != sizeof(block)) return FALSE;
  // Other than on Windows NT the word holds a 16-bit handle, which must be converted in both
  // directions.
  const HWND previous = nt ? WindowOf(block.hWnd)
                           : static_cast<HWND>(WOWHandle32(static_cast<WORD>(block.hWnd), WOW_TYPE_HWND));
  block.hWnd = nt ? WindowWord(*window) : WOWHandle16(*window, WOW_TYPE_HWND);
  if (m_pOut->SetState(&block, sizeof(block)) != sizeof(block)) return FALSE;
  *window = previous;
  return TRUE;
}

BOOL CVideoChannel::DrawWindow(RECT* screen, BOOL first, BOOL second) {
  CSingleLock hold(&m_Lock, TRUE);
  // FALSE tells the video window that no video covers it, and it then paints itself.
  if (!(m_dwFlags & kWindowKnown) || !OutputOpen()) return FALSE;
  return m_pOut->DrawWindow(screen, first, second) == 0;
}

BOOL CVideoChannel::GetTime(CRefTime* time) {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && time && m_pOut->DrawGetTime(time, m_dwMicroSecPerFrame) == 0;
}

BOOL CVideoChannel::GetFrameCounts(DWORD* drawn, DWORD* skipped) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!drawn || !skipped) return FALSE;
  *drawn = *skipped = 0;
  if (!OutputOpen()) return FALSE;
  CodecDrawCounts block{};
  block.head.fccKey = CODECSTATE_DRWX;
  block.head.cbPayload = sizeof(block) - sizeof(block.head);
  // The skipped total adds both sides: 3 from the output and 4 dropped by CatchUp give 7. On
  // failure both counts stay 0.
  if (m_pOut->GetState(&block, sizeof(block)) != sizeof(block)) return FALSE;
  *drawn = block.dwDrawn;
  *skipped = block.dwSkipped + m_dwSkipped;
  return TRUE;
}
