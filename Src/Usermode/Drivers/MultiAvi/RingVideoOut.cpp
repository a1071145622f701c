/*
 * Shows frames through a video stream and an overlay stream of one library driver. Open makes the
 * ring, the video stream and the overlay in that order; Close recalls the slots, then closes the
 * overlay and the video stream and frees the ring. Draw queues a sample into a slot, and SlotDone
 * handles it when the library calls back. GetState and SetState choose by the block's key and
 * translate between codec blocks and library records; Call keeps each result in m_Result, from
 * which StateResult forms the answer.
 */
#include "RingVideoOut.h"

#include <cstring>

#include "VideoControl.h"

namespace {

constexpr ULONGLONG kUnitsPerSecond = 10000000;  // 100 ns

DWORD HandleWord(HWND window) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(window)); }

}  // namespace

template <class Library>
long CRingVideoOut<Library>::Open(DWORD, DWORD, DWORD, BITMAPINFOHEADER* format) {
  // A second Open is refused before Make, so a ring in use is never made again.
  if (IsOpen()) return VIDEOOUT_FAILED;
  if (!m_Ring.Make()) return kNoRing;
  auto& driver = Driver();
  const DWORD self = static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
  // The overlay is tried only after the video stream has opened, so a failure leaves at most the
  // video stream to close.
  if (Call(m_Video.Open(&driver, KIV_STREAM_VIDS, format, SlotDoneCallback<CRingVideoOut>, self)) == 0 &&
      Call(m_Overlay.Open(&driver, KIV_STREAM_OVRL, nullptr, nullptr, 0)) == 0)
    return 0;
  // Half open is not open: what was opened goes again.
  if (IsOpen()) m_Video.Close();
  m_Ring.Free();
  return VIDEOOUT_FAILED;
}

template <class Library>
long CRingVideoOut<Library>::Close() {
  if (!IsOpen()) return VIDEOOUT_FAILED;
  // Slots are recalled while the streams are still open, and the ring is freed only after the
  // stream that was given its slots has closed.
  RecallSlots(Library::DriverOf(*m_pHost), m_Ring);
  if (OverlayOpen()) Call(m_Overlay.Close());
  // This result replaces the overlay's in m_Result, so the video stream alone decides what Close
  // answers.
  const long closed = Answer(m_Video.Close());
  m_Ring.Free();
  return closed;
}

template <class Library>
long CRingVideoOut<Library>::GetInfo(ICINFO* info, DWORD size) {
  // The buffer need only reach the end of dwFlags: three DWORDs come before it, so 16 bytes are
  // enough. The other fields are left as the caller had them.
  if (!IsOpen() || !info || size < offsetof(ICINFO, dwFlags) + sizeof(info->dwFlags)) return VIDEOOUT_FAILED;
  info->dwFlags = VIDCF_DRAW;
  return 0;
}

template <class Library>
long CRingVideoOut<Library>::DrawQuery(BITMAPINFOHEADER*) {
  return IsOpen() ? 0 : VIDEOOUT_FAILED;
}

template <class Library>
long CRingVideoOut<Library>::DrawGetTime(CRefTime* time, DWORD) {
  if (!IsOpen() || !time) return VIDEOOUT_FAILED;
  *time = m_Video.GetTime();
  return 0;
}

template <class Library>
long CRingVideoOut<Library>::Draw(DWORD, BITMAPINFOHEADER*, BUFFERHDR* sample, LONG, CRefTime* time) {
  if (!IsOpen() || !sample) return VIDEOOUT_FAILED;
  // The DV output refuses a sample without data; the board output queues it.
  if (Library::kDv && !HasData(sample)) return VIDEOOUT_FAILED;
  return m_Ring.Queue(m_Video, sample, m_pHost, kCopiedFlags, time, &m_Result) ? 0 : VIDEOOUT_FAILED;
}

template <class Library>
bool CRingVideoOut<Library>::SlotDone(BUFFERHDR* slot) {
  // Must be the same flags that Draw passes to Queue: BHDR_STILLFRAME for DV, none for the board.
  return m_Ring.Done(slot, m_pHost, kCopiedFlags);
}

template <class Library>
long CRingVideoOut<Library>::DrawBegin(DWORD, HPALETTE, HWND window, HDC, int, int, int, int, BITMAPINFOHEADER*,
                                       int, int, int, int, DWORD rate, DWORD scale) {
  // A zero rate gives no frame duration.
  if (!IsOpen() || rate == 0) return VIDEOOUT_FAILED;
  auto base = KivRecord<KivFrameBase>(KIV_VHBS);
  // Widened before multiplying, since the product soon passes 32 bits. With scale 1001 and rate
  // 30000 it is 10010000000 / 30000 = 333666 units, about 33.37 ms, rounded down.
  base.qwFrameDuration = static_cast<ULONGLONG>(scale) * kUnitsPerSecond / rate;
  Call(Driver().SetState(&base.head));
  // Without a window the overlay keeps the one it has. The results of both state calls go to
  // m_Result but do not make DrawBegin fail.
  if (window && OverlayOpen()) {
    auto overlay = KivRecord<KivWindow>(KIV_HWND);
    overlay.hWnd = HandleWord(window);
    Call(m_Overlay.SetState(&overlay.head));
  }
  return 0;
}

template <class Library>
long CRingVideoOut<Library>::DrawEnd() {
  if (!IsOpen()) return VIDEOOUT_FAILED;
  // Only finished slots are cleared; the streams stay open, and stopping the driver is left to
  // DrawStop.
  m_Ring.ClearDone();
  return 0;
}

template <class Library>
long CRingVideoOut<Library>::DrawFlush() {
  if (!IsOpen()) return VIDEOOUT_FAILED;
  // The reset comes before the wait for the slots; if it fails, there is no wait.
  if (Call(Driver().Reset()) != 0) return VIDEOOUT_FAILED;
  return m_Ring.WaitDrained() ? 0 : VIDEOOUT_FAILED;
}

template <class Library>
long CRingVideoOut<Library>::DrawStart() {
  return IsOpen() ? Answer(Driver().Start()) : VIDEOOUT_FAILED;
}

template <class Library>
long CRingVideoOut<Library>::DrawStop() {
  return IsOpen() ? Answer(Driver().Stop()) : VIDEOOUT_FAILED;
}

template <class Library>
long CRingVideoOut<Library>::DrawRenderBuffer(BUFFERHDR* buffer) {
  if (!IsOpen()) return VIDEOOUT_FAILED;
  // Only the DV library is handed the buffer; the board gets null.
  return Answer(Driver().DoOne(KIV_STREAM_VIDS, Library::kDv ? buffer : nullptr, nullptr));
}

template <class Library>
long CRingVideoOut<Library>::DrawWindow(RECT*, BOOL first, BOOL second) {
  // Checking the video stream is enough here, because Open succeeds only with the overlay open
  // too.
  if (!IsOpen()) return VIDEOOUT_FAILED;
  auto update = KivRecord<KivUpdate>(KIV_UPDT);
  update.dwShow = static_cast<DWORD>(first);
  update.dwSecond = static_cast<DWORD>(second);
  return Answer(m_Overlay.SetState(&update.head));
}

// The board answers with the block's size when its last call succeeded; the DV output answers
// with the caller's size, a set only when its last call succeeded.
template <class Library>
long CRingVideoOut<Library>::StateResult(DWORD blockSize, DWORD size, bool set) const {
  // For a 16-byte block in a 64-byte buffer the board answers 16, or 0 after a failed call. DV
  // answers 64, and 0 only when a set follows a failed call.
  if (!Library::kDv) return m_Result == 0 ? static_cast<long>(blockSize) : 0;
  return set && m_Result != 0 ? 0 : static_cast<long>(size);
}

template <class Library>
long CRingVideoOut<Library>::GetState(void* block, DWORD size) {
  if (!block) return 0;
  // Too small to be treated as a state block, so the key is not read: the buffer is zeroed and its
  // own size answered, which is 0 for an empty one.
  if (size < CODECSTATE_MIN_SIZE) {
    std::memset(block, 0, size);
    return static_cast<long>(size);
  }
  const DWORD blockSize = CodecStateFits(block, size);
  if (blockSize == 0) return 0;
  switch (static_cast<CODECSTATE*>(block)->fccKey) {
    case CODECSTATE_HWND:
      // Returns at once, because StateResult would otherwise judge by an earlier, unrelated
      // library call.
      if (!OverlayOpen()) return 0;
      GetWindow(static_cast<CodecWindowState*>(block));
      break;
    case CODECSTATE_DCAP: GetCaps(static_cast<CodecCapsState*>(block)); break;
    case CODECSTATE_DRWX: GetDrawCounts(static_cast<CodecDrawCounts*>(block)); break;
    // Keys that CodecStateFits turned down have already left with 0, so this takes only the
    // accepted ones not named above.
    default: GetVideoControl(static_cast<CodecVideoControl*>(block)); break;
  }
  return StateResult(blockSize, size, false);
}

template <class Library>
long CRingVideoOut<Library>::SetState(void* block, DWORD size) {
  if (!block) return 0;
  // Nothing is applied, yet the size is answered, matching GetState.
  if (size < CODECSTATE_MIN_SIZE) return static_cast<long>(size);
  const DWORD blockSize = CodecStateFits(block, size);
  if (blockSize == 0) return 0;
  switch (static_cast<CODECSTATE*>(block)->fccKey) {
    case CODECSTATE_HWND:
      if (!OverlayOpen()) return 0;
      SetWindow(static_cast<const CodecWindowState*>(block));
      break;
    case CODECSTATE_DCAP: SetCaps(static_cast<const CodecCapsState*>(block)); break;
    case CODECSTATE_DRWX:
      // For DV this key makes no library call, so StateResult goes by the result an earlier call
      // left in m_Result. The video control key below behaves the same way.
      if (!Library::kDv) SetDrawCounts(static_cast<const CodecDrawCounts*>(block));
      break;
    default:
      if (!Library::kDv) SetVideoControl(static_cast<const CodecVideoControl*>(block));
      break;
  }
  return StateResult(blockSize, size, true);
}

template <class Library>
void CRingVideoOut<Library>::GetWindow(CodecWindowState* block) {
  auto overlay = KivRecord<KivWindow>(KIV_HWND);
  Call(m_Overlay.GetState(&overlay.head));
  block->hWnd = overlay.hWnd;
}

template <class Library>
void CRingVideoOut<Library>::SetWindow(const CodecWindowState* block) {
  auto overlay = KivRecord<KivWindow>(KIV_HWND);
  overlay.hWnd = block->hWnd;
  Call(m_Overlay.SetState(&overlay.head));
}

template <class Library>
void CRingVideoOut<Library>::GetCaps(CodecCapsState* block) {
  auto caps = KivRecord<KivCaps>(KIV_CAPS);
  // The field works both ways: the caller's value goes in with the query, and the answer is read
  // back from the same place.
  caps.lIn = static_cast<LONG>(block->dwCaps);
  Call(Driver().GetState(&caps.head));
  block->dwCaps = static_cast<DWORD>(caps.lIn);
}

template <class Library>
void CRingVideoOut<Library>::SetCaps(const CodecCapsState* block) {
  auto caps = KivRecord<KivCaps>(KIV_CAPS);
  caps.lIn = static_cast<LONG>(block->dwCaps);
  Call(Driver().SetState(&caps.head));
}

template <class Library>
void CRingVideoOut<Library>::GetDrawCounts(CodecDrawCounts* block) {
  auto params = KivRecord<KivVideoParams>(KIV_V0PR);
  Call(m_Video.GetState(&params.head));
  auto counts = KivRecord<KivFrameCounts>(KIV_FRMS);
  Call(m_Video.GetState(&counts.head));
  // The library has one frame size limit, so each entry gets the same value; SetDrawCounts takes
  // it back from entry 0.
  for (DWORD& limit : block->dwLimit) limit = params.dwMaxFrameBytes;
  block->dwDrawn = counts.dwDrawn;
  block->dwSkipped = counts.dwSkipped;
  block->dwThird = counts.dwQueued;
}

template <class Library>
void CRingVideoOut<Library>::SetDrawCounts(const CodecDrawCounts* block) {
  auto params = KivRecord<KivVideoParams>(KIV_V0PR);
  // Only a record read whole is written back.
  if (Call(m_Video.GetState(&params.head)) != 0) return;
  // The rest of the record keeps what was just read; the drawn, skipped and third counts in the
  // block are ignored.
  params.dwMaxFrameBytes = block->dwLimit[0];
  Call(m_Video.SetState(&params.head));
}

template <class Library>
void CRingVideoOut<Library>::GetVideoControl(CodecVideoControl* block) {
  auto all = KivRecord<KivAllParams>(KIV_ALLP);
  Call(Driver().GetState(&all.head));
  VideoControlFromAllParams(all, block);
}

template <class Library>
void CRingVideoOut<Library>::SetVideoControl(const CodecVideoControl* block) {
  auto all = KivRecord<KivAllParams>(KIV_ALLP);
  // The record is filled from the library before the block's values are laid over it. If the read
  // fails, nothing is written and the error stays in m_Result for StateResult.
  if (Call(m_Video.GetState(&all.head)) != 0) return;
  AllParamsFromVideoControl(*block, &all);
  Call(Driver().SetState(&all.head));
}

// The member bodies are defined in this source file, so each library used elsewhere must be
// instantiated here or its outputs will not link.
template class CRingVideoOut<KivBoardLibrary>;
template class CRingVideoOut<KivDvLibrary>;
