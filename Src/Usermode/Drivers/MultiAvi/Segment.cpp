#include "Segment.h"

#include <cstring>

namespace {

constexpr DWORD kNotifySuccess = 1;
constexpr DWORD kNotifyFailure = 8;
constexpr DWORD kDvsd = MAKEFOURCC('d', 'v', 's', 'd');

// The name as far as its buffer holds it: a caller's name without its zero ends at the buffer.
void TerminatedName(const MCI_SEGMENT_PARMS& parms, char (&name)[MCI_SEGMENT_NAME_CHARS]) {
  std::memcpy(name, parms.szFile, sizeof(name));
  name[MCI_SEGMENT_NAME_CHARS - 1] = '\0';
}

// The stream flags go to the result word, the channel step's error stays.
void Reopen(CSegmentHost& host, MCI_SEGMENT_PARMS* parms, BOOL reopen, DWORD* error) {
  *error = host.OpenChannels(&parms->dwResult, reopen);
}

DWORD Add(CSegmentHost& host, MCI_SEGMENT_PARMS* parms, DWORD* error) {
  char name[MCI_SEGMENT_NAME_CHARS];
  TerminatedName(*parms, name);
  if (host.Source().AddSegment(name, parms->lFileValue, parms->llFileFrom, parms->llFileTo, parms->lIndex,
                               &parms->llFrom, &parms->llTo) == WFX_OK)
    return kNotifySuccess;
  parms->dwResult = MCI_SEGMENT_ADD_FAILED;
  *error = kSegmentErrDriverInternal;
  return kNotifyFailure;
}

DWORD Delete(CSegmentHost& host, MCI_SEGMENT_PARMS* parms, DWORD* error) {
  if (host.Source().DelSegment(parms->lIndex, parms->llFrom, parms->llTo) == WFX_OK) return kNotifySuccess;
  parms->dwResult = MCI_SEGMENT_DELETE_FAILED;
  *error = kSegmentErrDriverInternal;
  return kNotifyFailure;
}

DWORD Next(CSegmentHost& host, MCI_SEGMENT_PARMS* parms) {
  LPCSTR name = nullptr;
  if (host.Source().GetNextSegment(parms->lIndex, &name, &parms->lFileValue, &parms->llFileFrom, &parms->llFileTo,
                                   &parms->llFrom, &parms->llTo) != WFX_OK) {
    parms->dwResult = MCI_SEGMENT_END;
    return kNotifyFailure;
  }
  const size_t length = name ? strnlen(name, MCI_SEGMENT_NAME_CHARS - 1) : 0;
  std::memcpy(parms->szFile, name ? name : "", length);
  parms->szFile[length] = '\0';
  return kNotifySuccess;
}

// Only DV material is reopened: its board drivers are opened again with the channels.
DWORD ReopenDv(CSegmentHost& host, MCI_SEGMENT_PARMS* parms, DWORD* error) {
  if (host.Video().Compression() != kDvsd) return kNotifySuccess;
  if (host.Playing()) host.StopPlay();
  Reopen(host, parms, TRUE, error);
  return kNotifySuccess;
}

}  // namespace

DWORD OnSegment(CSegmentHost& host, DWORD flags, MCI_SEGMENT_PARMS* parms, DWORD* error) {
  *error = 0;
  if (!parms) {
    *error = kSegmentErrNullParameterBlock;
    return kNotifyFailure;
  }
  parms->dwResult = 0;
  switch (flags) {
    case MCI_SEGMENT_STOP:
      if (host.Playing()) host.StopPlay();
      return kNotifySuccess;
    case MCI_SEGMENT_INIT: {
      // The reader starts over and the channels leave the instance open, not playing: a worker
      // left running would wait for a play that never comes back.
      if (host.Playing()) host.StopPlay();
      const LONG init = host.Source().Init();
      Reopen(host, parms, FALSE, error);
      return init == WFX_OK ? kNotifySuccess : kNotifyFailure;
    }
    case MCI_SEGMENT_RESET: {
      host.StopPlay();
      const LONG reset = host.Source().Reset();
      Reopen(host, parms, FALSE, error);
      return reset == WFX_OK ? kNotifySuccess : kNotifyFailure;
    }
    case MCI_SEGMENT_ADD: return Add(host, parms, error);
    case MCI_SEGMENT_DELETE: return Delete(host, parms, error);
    case MCI_SEGMENT_NEXT: return Next(host, parms);
    case MCI_SEGMENT_REOPEN_DV: return ReopenDv(host, parms, error);
    case MCI_SEGMENT_GETCOMPRESSION:
      parms->dwResult = host.Video().Compression();
      return kNotifySuccess;
    default:
      *error = kSegmentErrUnsupported;
      return kNotifySuccess;
  }
}
