/*
 * Manages media types, whose format block lives in task memory and whose pUnk is a counted
 * reference. CopyMediaType takes ownership of both and FreeMediaType gives it up; the class and
 * the heap pair CreateMediaType and DeleteMediaType build on these two. Whether there is a block
 * to free is decided by cbFormat, not by pbFormat, so the two fields must change together.
 */
#include "DirectShow/BaseClasses/MType.h"

#include <cstring>

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
  InitMediaType();
  majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rmt, HRESULT* phr) {
  InitMediaType();
  const HRESULT hr = CopyMediaType(this, &rmt);
  if (phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rmt, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rmt), phr) {}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rmt) {
  Set(rmt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rmt) {
  Set(rmt);
  return *this;
}

// The sample size fields, the flags and pUnk take no part. Two types without a format block are
// equal without memcmp seeing their pointers.
bool CMediaType::operator==(const CMediaType& rmt) const {
  return majortype == rmt.majortype && subtype == rmt.subtype && formattype == rmt.formattype &&
         cbFormat == rmt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, rmt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& rmt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rmt)); }

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rmt) {
  // Assigning a type to itself would otherwise free the block that is about to be copied.
  if (&rmt == this) return S_OK;
  FreeMediaType(*this);
  const HRESULT hr = CopyMediaType(this, &rmt);
  // A failed copy has brought over pUnk without taking a reference; clearing the fields keeps the
  // destructor from releasing it.
  if (FAILED(hr)) InitMediaType();
  return hr;
}

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
  // Null is also the normal answer for length 0, so it counts as failure only for other lengths.
  // SetFormat with length 0 drops the block and returns TRUE.
  if (!AllocFormatBuffer(length) && length != 0) return FALSE;
  if (length) std::memcpy(pbFormat, pformat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (cbFormat) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

// A block of the same size is reused with its old contents; any other size gives a new,
// uninitialised one. The old block is freed only after the allocation has succeeded, so a failure
// leaves the type unchanged.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  if (cbFormat == length) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  // Keeps what fits: going from 10 bytes to 4 keeps the first 4; going from 4 to 10 keeps all 4
  // and leaves the other 6 uninitialised.
  if (cbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return pbFormat;
}

// Overwrites the fields without freeing anything, so it may run only on a new object or when
// nothing is owned any more.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// GUID_NULL in ppartial matches anything. A formattype that is set also demands a format block of
// the same size and bytes.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
  if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
  if (ppartial->formattype != GUID_NULL) {
    if (formattype != ppartial->formattype || cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}

// A null subtype alone does not make a type partial.
BOOL CMediaType::IsPartiallySpecified() const { return majortype == GUID_NULL || formattype == GUID_NULL; }

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!pmt) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // A failed copy has allocated no block and taken no reference, so only the structure itself
    // has to be freed.
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

// Whatever pmtTarget held is overwritten, not freed; the caller must free it beforehand.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (!pmtTarget->pbFormat) {
      // The assignment above brought over the source's size, which must not stand beside a null
      // block.
      pmtTarget->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
  return S_OK;
}
