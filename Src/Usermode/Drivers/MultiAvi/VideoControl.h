// The draw codec's video control block, kept by the board as its whole-playback record.
#pragma once

#include "CodecState.h"
#include "Outside/Kivcore/KivState.h"

// Standards up to this one have a known picture size.
constexpr DWORD VCTL_LAST_SIZED_STANDARD = 8;
constexpr WORD VCTL_MODE = 3;
constexpr WORD VCTL_FLAG_OUTPUT = 0x0004;
constexpr WORD VCTL_FLAG_OUTPUT_MODE1 = 0x5004;
constexpr WORD VCTL_FLAG_KIND0 = 0x1000;
constexpr WORD VCTL_FLAG_KIND12 = 0x2000;
constexpr WORD VCTL_FLAG_KIND3 = 0x3000;
constexpr WORD VCTL_FLAG_KIND4 = 0x4000;
constexpr DWORD VCTL_LAST_MODE1 = 3;
constexpr DWORD VCTL_LAST_MODE2 = 5;

// The payload of `vctl` from an 'ALLP' record; its head is left alone.
void VideoControlFromAllParams(const KivAllParams& allp, CodecVideoControl* vctl);
// The words of `allp` that a video control block sets.
void AllParamsFromVideoControl(const CodecVideoControl& vctl, KivAllParams* allp);
