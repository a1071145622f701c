// The exported classes: each holds only the handle word of what stands behind it.
#include "Kivcore.h"

#include <new>

#include "KivHandles.h"
#include "KivSession.h"

namespace {

constexpr DWORD kDriverVersion = 524;

// The driver's word is the session's address itself, so callers test it for zero before coming
// here.
Kiv::Session* SessionOf(DWORD handle) { return reinterpret_cast<Kiv::Session*>(static_cast<uintptr_t>(handle)); }
// One table serves every driver and stream object of the process; it is built on first use and
// pairs each stream word with the word of its driver.
Kiv::HandleTable& Streams() {
  static Kiv::HandleTable table;
  return table;
}

// Stream words go through the table because a stream object can outlive its driver; callers test
// the result for null.
Kiv::Stream* StreamOf(DWORD handle) { return Kiv::LiveStream<Kiv::Stream>(Streams(), handle); }

}  // namespace

CKIVDriver::CKIVDriver() : m_hDriver(0), m_dwReserved(0), m_dwVersion(kDriverVersion) {}

CKIVDriver::~CKIVDriver() { Close(); }

// Takes exactly one work mode, not a combination. The word is set only once the board is open, so
// a failed Open leaves the object closed and free to try again.
LONG CKIVDriver::Open(DWORD workModes, KivStreamCallback callback, DWORD user) {
  if (m_hDriver) return KIV_ERR_STATE;
  if (workModes != KIV_WORK_PLAY && workModes != KIV_WORK_CAPTURE) return KIV_ERR_PARAM;
  auto* session = new (std::nothrow) Kiv::Session(workModes, callback, user);
  if (!session) return KIV_ERR_MEMORY;
  if (!session->OpenBoard()) {
    delete session;
    return KIV_ERR_DEVICE;
  }
  m_hDriver = Kiv::WordOf(session);
  return KIV_OK;
}

LONG CKIVDriver::Close() {
  if (!m_hDriver) return KIV_ERR_STATE;
  // The session owns its streams, so their words must leave the table before it is deleted. Its
  // destructor still hands buffers back through callbacks.
  Streams().RemoveOwner(m_hDriver);
  delete SessionOf(m_hDriver);
  m_hDriver = 0;
  return KIV_OK;
}

LONG CKIVDriver::Start() { return m_hDriver ? SessionOf(m_hDriver)->Start() : KIV_ERR_STATE; }
LONG CKIVDriver::Stop() { return m_hDriver ? SessionOf(m_hDriver)->Stop() : KIV_ERR_STATE; }
LONG CKIVDriver::Reset() { return m_hDriver ? SessionOf(m_hDriver)->Reset() : KIV_ERR_STATE; }
LONG CKIVDriver::GetState(KIVSTATE* state) const {
  return m_hDriver ? SessionOf(m_hDriver)->GetState(state) : KIV_ERR_STATE;
}
LONG CKIVDriver::SetState(KIVSTATE* state) { return m_hDriver ? SessionOf(m_hDriver)->SetState(state) : KIV_ERR_STATE; }
LONG CKIVDriver::DoOne(DWORD fourcc, BUFFERHDR* first, BUFFERHDR*) {
  return m_hDriver ? SessionOf(m_hDriver)->DoOne(fourcc, Kiv::AsBuffer(first)) : KIV_ERR_STATE;
}

CKIVStream::CKIVStream() : m_hStream(0) {}

CKIVStream::~CKIVStream() { Close(); }

LONG CKIVStream::Open(CKIVDriver* driver, DWORD fourcc, const void* format, KivStreamCallback callback, DWORD user) {
  // Asks the table rather than testing the word for zero, so a stream object whose driver was
  // closed can be opened again.
  if (StreamOf(m_hStream)) return KIV_ERR_STATE;
  if (!driver || !driver->m_hDriver) return KIV_ERR_PARAM;
  Kiv::Stream* stream = SessionOf(driver->m_hDriver)->OpenStream(fourcc, format, callback, user);
  // Every refusal ends up as this one code: an unknown kind, a kind already open, a format the
  // board can't play, or a session already started.
  if (!stream) return KIV_ERR_PARAM;
  m_hStream = Kiv::WordOf(stream);
  Streams().Add(m_hStream, driver->m_hDriver);
  return KIV_OK;
}

LONG CKIVStream::Close() {
  Kiv::Stream* stream = StreamOf(m_hStream);
  if (!stream) {
    m_hStream = 0;
    return KIV_ERR_STATE;
  }
  // Refused while the session counts as started, and then the word stays valid. A playback held by
  // Stop still counts; Reset ends it.
  const LONG result = stream->Owner->CloseStream(stream);
  if (result == KIV_OK) {
    Streams().Remove(m_hStream);
    m_hStream = 0;
  }
  return result;
}

LONG CKIVStream::GetState(KIVSTATE* state) const {
  const Kiv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->GetStreamState(stream, state);
}

LONG CKIVStream::SetState(KIVSTATE* state) {
  Kiv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->SetStreamState(stream, state);
}

LONG CKIVStream::AddBuffer(BUFFERHDR* hdr, const CRefTime* time) {
  Kiv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->AddBuffer(stream, Kiv::AsBuffer(hdr), time);
}

// Returns a reference, so the fallback must be static. For an open stream it refers to the
// stream's own time, which later calls may change and which is gone once the stream closes.
const CRefTime& CKIVStream::GetTime() const {
  static const CRefTime kNever;
  Kiv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return kNever;
  return stream->Owner->TimeOf(stream);
}
