/*
 * Describes, recognises and measures the preview's uncompressed media types. PreviewMediaType
 * writes a kPreviewTypes entry out as a full media type, and CheckPreviewType looks a proposed
 * type up in the same table before it compares the picture size. The stride and capability
 * functions do not use the table: they work from bits per pixel and from the two line-count
 * shapes.
 */
#include "PreviewTypes.h"

#include <cstring>

#include "DirectShow/Uuids.h"
#include "LumoIoctl.h"
#include "PinControls.h"
#include "PreviewCopy.h"

// RGB555 and RGB565 share overlay code 1 and differ only in the overlay's bits, 15 against 16; in
// the sample both take 16 bits.
const PreviewType kPreviewTypes[LUMO_PREVIEW_TYPES] = {
    {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), LUMO_OVERLAY_FORMAT_YUV422, 16, {}},
    {&MEDIASUBTYPE_RGB555, 16, BI_BITFIELDS, 1, 15, {0x7C00, 0x03E0, 0x001F}},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 1, 16, {0xF800, 0x07E0, 0x001F}},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, 2, 24, {}},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, 3, 32, {}},
};

namespace {

constexpr CapsShape kCaps525 = {{320, 240}, {160, 120}, AnalogVideo_NTSC_M,
                                  AnalogVideo_NTSC_M | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60};
constexpr CapsShape kCaps625 = {{384, 288}, {192, 144}, AnalogVideo_PAL_B | AnalogVideo_SECAM_B,
                                  AnalogVideo_PAL_B | AnalogVideo_SECAM_B | AnalogVideo_PAL_N};
constexpr int kCapsGranularity = 8;
constexpr LONG kCapsBitsPerPixel = 16;

}  // namespace

const PreviewType* PreviewTypeOf(const GUID& subtype) {
  for (const PreviewType& t : kPreviewTypes)
    if (*t.subtype == subtype) return &t;
  return nullptr;
}

HRESULT PreviewMediaType(const PreviewType& t, LONG width, LONG height, REFERENCE_TIME frame, CMediaType* pmt) {
  const ULONG length = t.compression == BI_BITFIELDS ? LUMO_PREVIEW_FORMAT_BYTES : sizeof(VIDEOINFOHEADER);
  BYTE* format = pmt->AllocFormatBuffer(length);
  if (!format) return E_OUTOFMEMORY;
  // Fields not set below, such as dwBitErrorRate, go out as zero.
  std::memset(format, 0, length);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format);
  vih->AvgTimePerFrame = frame;
  vih->rcSource = {0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  vih->dwBitRate = static_cast<DWORD>(t.bitCount * width * height);
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = width;
  // A positive height marks an RGB bitmap as bottom-up, the row order CopyPreviewImage produces
  // for RGB.
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = t.bitCount;
  b.biCompression = t.compression;
  b.biSizeImage = static_cast<DWORD>(height * (t.bitCount / 8) * width);
  if (t.compression == BI_BITFIELDS) std::memcpy(format + sizeof(VIDEOINFOHEADER), t.masks, sizeof(t.masks));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(t.subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetVariableSize();
  return S_OK;
}

HRESULT CheckPreviewType(const CMediaType* pmt, LONG width, LONG height) {
  // The length check has to come before the cast, because bmiHeader can be read only from a whole
  // VIDEOINFOHEADER.
  if (*pmt->Type() != MEDIATYPE_Video || !PreviewTypeOf(*pmt->Subtype()) || !pmt->Format() ||
      pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return E_INVALIDARG;
  const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  return b.biWidth == width && b.biHeight == height ? S_OK : E_INVALIDARG;
}

DWORD PreviewBufferStride(DWORD bitsPerPixel, DWORD width) {
  const DWORD bytes = PreviewBytesPerPixel(bitsPerPixel) * width;
  // Adding 31 before the division rounds up: 100 pixels of 24 bits take 300 bytes and become 320,
  // while 320 stays 320.
  return (bytes + LUMO_PREVIEW_STRIDE_ALIGN - 1) / LUMO_PREVIEW_STRIDE_ALIGN * LUMO_PREVIEW_STRIDE_ALIGN;
}

VIDEO_STREAM_CONFIG_CAPS PreviewStreamCaps(int index, BOOL vpx, REFERENCE_TIME frame) {
  const CapsShape& shape = index == 0 ? kCaps525 : kCaps625;
  VIDEO_STREAM_CONFIG_CAPS caps = CapsOfShape(shape, vpx, kCapsGranularity, frame);
  caps.MinBitsPerSecond = caps.MaxBitsPerSecond = shape.full.cx * shape.full.cy * kCapsBitsPerPixel;
  return caps;
}
