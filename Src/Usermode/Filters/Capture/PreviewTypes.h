// The five uncompressed types the preview pins of both filters offer, each with the overlay's
// pixel format code and bits for it, and the media type of one of them at the overlay window's
// size.
#pragma once

#include "DirectShow/AmCapture.h"
#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/MType.h"

inline constexpr int LUMO_PREVIEW_TYPES = 5;
// The three colour masks that follow the header of a BI_BITFIELDS type.
inline constexpr ULONG LUMO_PREVIEW_FORMAT_BYTES = sizeof(VIDEOINFOHEADER) + 3 * sizeof(DWORD);
inline constexpr DWORD LUMO_PREVIEW_STRIDE_ALIGN = 32;

struct PreviewType {
  const GUID* subtype;
  WORD bitCount;
  DWORD compression;
  DWORD pixelFormat;   // the overlay's code for it
  DWORD bitsPerPixel;  // the overlay's
  DWORD masks[3];      // red, green, blue of a BI_BITFIELDS type
};

// In offer order: YUY2, RGB555, RGB565, RGB24, RGB32.
extern const PreviewType kPreviewTypes[LUMO_PREVIEW_TYPES];
const PreviewType* PreviewTypeOf(const GUID& subtype);

// A video type of `type` at width x height, carrying the masks when it is BI_BITFIELDS.
HRESULT PreviewMediaType(const PreviewType& type, LONG width, LONG height, REFERENCE_TIME frame, CMediaType* pmt);
// S_OK for one of the five types with a video-info block of exactly that picture size.
HRESULT CheckPreviewType(const CMediaType* pmt, LONG width, LONG height);
// A line of `width` pixels of overlay bits `bitsPerPixel`, padded to whole 32 bytes.
DWORD PreviewBufferStride(DWORD bitsPerPixel, DWORD width);
// The preview's capability of IAMStreamConfig: the 525-line one at index 0, the 625-line one
// at any other, at `frame` time per frame.
VIDEO_STREAM_CONFIG_CAPS PreviewStreamCaps(int index, BOOL vpx, REFERENCE_TIME frame);
