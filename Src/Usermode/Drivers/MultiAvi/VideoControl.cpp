/*
 * Translates between the 'ALLP' record and the video control block. Going out, every payload word
 * is set; coming back, words of the record that the block does not decide keep their values.
 */
#include "VideoControl.h"

namespace {

bool Is625Line(DWORD standard) { return standard == 1 || standard == 2 || standard == 4; }

WORD KindFlag(DWORD kind) {
  switch (kind) {
    case 0: return VCTL_FLAG_KIND0;
    case 1:
    case 2: return VCTL_FLAG_KIND12;
    case 3: return VCTL_FLAG_KIND3;
    case 4: return VCTL_FLAG_KIND4;
    default: return 0;
  }
}

}  // namespace

void VideoControlFromAllParams(const KivAllParams& allp, CodecVideoControl* vctl) {
  const DWORD standard = allp.dwStandard & 0xFFFF;
  vctl->wStandard = static_cast<WORD>(standard);
  vctl->wWidth = vctl->wHeight = 0;
  // Standards 1, 2 and 4 give 768 by 576, the others up to 8 give 640 by 480, and higher ones keep
  // size 0.
  if (standard <= VCTL_LAST_SIZED_STANDARD) {
    vctl->wWidth = Is625Line(standard) ? 768 : 640;
    vctl->wHeight = Is625Line(standard) ? 576 : 480;
  }
  vctl->wMode = VCTL_MODE;
  vctl->wFlags = 0;
  vctl->dwLast = 0;
  if (allp.dwOutputMode == 1) {
    vctl->wFlags |= VCTL_FLAG_OUTPUT_MODE1;
    vctl->dwLast = VCTL_LAST_MODE1;
  } else if (allp.dwOutputMode == 2) {
    vctl->wFlags |= VCTL_FLAG_OUTPUT;
    // Bit 0 of dwLast marks an output mode and bits 1 and 2 tell which: 5 is read back below as
    // mode 2, 3 as mode 1.
    vctl->dwLast = VCTL_LAST_MODE2;
  }
  vctl->wFlags |= KindFlag(allp.dwOutputKind);
  vctl->wReserved = 0;
  vctl->dwReserved = 0;
}

void AllParamsFromVideoControl(const CodecVideoControl& vctl, KivAllParams* allp) {
  allp->dwStandard = vctl.wStandard;
  // The VCTL_MODE written above is neither value, so such a block leaves dwSquare alone.
  if (vctl.wMode == 0 || vctl.wMode == 1) allp->dwSquare = 1;
  // Without an output only the mode is cleared, and dwOutputKind keeps its old value.
  if (!(vctl.wFlags & VCTL_FLAG_OUTPUT) || !(vctl.dwLast & 1)) {
    allp->dwOutputMode = 0;
    return;
  }
  if (vctl.dwLast & 4) allp->dwOutputMode = 2;
  if (vctl.dwLast & 2) allp->dwOutputMode = 1;
  if (vctl.wFlags & VCTL_FLAG_KIND0)
    allp->dwOutputKind = 0;
  else if (vctl.wFlags & VCTL_FLAG_KIND12)
    allp->dwOutputKind = 1;
  else if (vctl.wFlags & VCTL_FLAG_KIND4)
    allp->dwOutputKind = 4;
}
