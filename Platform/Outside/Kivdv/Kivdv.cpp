// The exported classes: each holds only the handle word of what stands behind it.
#include "Kivdv.h"

#include <new>

#include "DvSession.h"
#include "KivHandles.h"

namespace {

// Each driver object carries this number in its public m_dwVersion from construction on, whether
// or not it is open.
constexpr DWORD kDriverVersion = 524;

// The word is turned straight back into an address with no lookup, so callers must test it for 0
// first.
KivDv::Session* SessionOf(DWORD handle) { return reinterpret_cast<KivDv::Session*>(static_cast<uintptr_t>(handle)); }
// One table serves all stream objects. Being a local static, it is built on first use, whatever
// the order in which other static objects are set up.
Kiv::HandleTable& Streams() {
  static Kiv::HandleTable table;
  return table;
}

// Stream words go through the table because closing a driver ends its streams while stream objects
// may still hold their words. Callers must expect null.
KivDv::Stream* StreamOf(DWORD handle) { return Kiv::LiveStream<KivDv::Stream>(Streams(), handle); }

}  // namespace

CKIVDriverDV::CKIVDriverDV() : m_hDriver(0), m_dwReserved(0), m_dwVersion(kDriverVersion) {}
CKIVDriverDV::~CKIVDriverDV() { Close(); }

LONG CKIVDriverDV::Open(DWORD workModes, KivStreamCallback callback, DWORD user) {
  if (m_hDriver) return KIV_ERR_STATE;
  if (workModes != KIV_WORK_PLAY) return KIV_ERR_PARAM;  // the device only plays
  auto* session = new (std::nothrow) KivDv::Session(callback, user);
  if (!session) return KIV_ERR_MEMORY;
  // A session without its device is deleted and m_hDriver stays 0, so Open can be tried again on
  // the same object.
  if (!session->OpenDevice()) {
    delete session;
    return KIV_ERR_DEVICE;
  }
  m_hDriver = Kiv::WordOf(session);
  return KIV_OK;
}

LONG CKIVDriverDV::Close() {
  if (!m_hDriver) return KIV_ERR_STATE;
  // The stream words must leave the table before the session is deleted: the session owns its
  // Stream records, and a word still listed would lead StreamOf to freed memory.
  Streams().RemoveOwner(m_hDriver);
  delete SessionOf(m_hDriver);
  m_hDriver = 0;
  return KIV_OK;
}

LONG CKIVDriverDV::Start() { return m_hDriver ? SessionOf(m_hDriver)->Start() : KIV_ERR_STATE; }
LONG CKIVDriverDV::Stop() { return m_hDriver ? SessionOf(m_hDriver)->Stop() : KIV_ERR_STATE; }
LONG CKIVDriverDV::Reset() { return m_hDriver ? SessionOf(m_hDriver)->Reset() : KIV_ERR_STATE; }
LONG CKIVDriverDV::GetState(KIVSTATE* state) const {
  return m_hDriver ? SessionOf(m_hDriver)->GetState(0, state) : KIV_ERR_STATE;
}
LONG CKIVDriverDV::SetState(KIVSTATE* state) { return m_hDriver ? SessionOf(m_hDriver)->SetState(0, state) : KIV_ERR_STATE; }
// The second buffer is ignored; only the first is sent.
LONG CKIVDriverDV::DoOne(DWORD fourcc, BUFFERHDR* first, BUFFERHDR*) {
  return m_hDriver ? SessionOf(m_hDriver)->DoOne(fourcc, Kiv::AsBuffer(first)) : KIV_ERR_STATE;
}

CKIVStreamDV::CKIVStreamDV() : m_hStream(0) {}
CKIVStreamDV::~CKIVStreamDV() { Close(); }

LONG CKIVStreamDV::Open(CKIVDriverDV* driver, DWORD fourcc, const void*, KivStreamCallback callback, DWORD user) {
  // The table is asked, not m_hStream alone, so an object whose driver was closed under it can be
  // opened again without a Close.
  if (StreamOf(m_hStream)) return KIV_ERR_STATE;
  if (!driver || !driver->m_hDriver) return KIV_ERR_PARAM;
  KivDv::Stream* stream = SessionOf(driver->m_hDriver)->OpenStream(fourcc, callback, user);
  if (!stream) return KIV_ERR_PARAM;
  m_hStream = Kiv::WordOf(stream);
  Streams().Add(m_hStream, driver->m_hDriver);
  return KIV_OK;
}

LONG CKIVStreamDV::Close() {
  KivDv::Stream* stream = StreamOf(m_hStream);
  // The stream is already gone or was never opened: the stale word is cleared, and the caller
  // still gets an error.
  if (!stream) {
    m_hStream = 0;
    return KIV_ERR_STATE;
  }
  const LONG result = stream->Owner->CloseStream(stream);
  // When the session refuses, the word stays in place and listed, so the stream remains usable and
  // Close can be repeated.
  if (result == KIV_OK) {
    Streams().Remove(m_hStream);
    m_hStream = 0;
  }
  return result;
}

LONG CKIVStreamDV::GetState(KIVSTATE* state) const {
  const KivDv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->GetState(stream->Kind, state);
}

LONG CKIVStreamDV::SetState(KIVSTATE* state) {
  KivDv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->SetState(stream->Kind, state);
}

LONG CKIVStreamDV::AddBuffer(BUFFERHDR* hdr, const CRefTime* time) {
  KivDv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return KIV_ERR_STATE;
  return stream->Owner->AddBuffer(stream, Kiv::AsBuffer(hdr), time);
}

const CRefTime& CKIVStreamDV::GetTime() const {
  // The result is a reference, so the value for a closed stream must outlive the call.
  static const CRefTime kNever;
  const KivDv::Stream* stream = StreamOf(m_hStream);
  if (!stream) return kNever;
  return stream->Owner->TimeOf(stream);
}
