// CMediaType: an AM_MEDIA_TYPE that owns its format block, with the helpers the filters use,
// and the free functions over plain AM_MEDIA_TYPE structures.
#pragma once

#include "DirectShow/StrmIf.h"

// Adds methods but no fields and no virtual functions to AM_MEDIA_TYPE, so an object can be passed
// wherever the plain structure is expected, and its fields can still be read and written directly.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rmt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rmt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rmt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rmt);
  bool operator==(const CMediaType& rmt) const;
  bool operator!=(const CMediaType& rmt) const { return !(*this == rmt); }

  HRESULT Set(const CMediaType& rmt);
  HRESULT Set(const AM_MEDIA_TYPE& rmt);
  // Looks at the major type alone; the subtype and the format may still be unset.
  BOOL IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  // Copies the GUID through the pointer without a null test, as do the two GUID setters below.
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  // The stored size counts only while samples are fixed: with lSampleSize at 4096, SetVariableSize
  // makes this return 0 although the field keeps 4096.
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  // The block stays owned by this object, so the caller must not free it.
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  void ResetFormatBuffer();
  BYTE* AllocFormatBuffer(ULONG length);
  BYTE* ReallocFormatBuffer(ULONG length);
  void InitMediaType();

  // Every field that is not GUID_NULL in `ppartial` matches this type's.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // Major type or format type is GUID_NULL.
  BOOL IsPartiallySpecified() const;
};

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// The result belongs to the caller and goes back through DeleteMediaType, the pairing CMediaSample
// uses for its own type.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
