// The video decoder front: probes the three decoder chips at board start, records the one
// found in the board flags, and afterwards hands every operation to it.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

inline constexpr ULONG DECODER_KIND_MASK = LUMO_DECODER_VPX | LUMO_DECODER_SAA7110;  // bits 10-11

// Probes SAA7110, VPX3220 family and VPX3225 in that order and sets the chip found up with
// the parameters; 0, or the last chip's error code (7) when none answers.
ULONG DecoderInit(BoardExtension* board, LumoModeParams* params);
void DecoderDeinit(BoardExtension* board);
void DecoderEnable(BoardExtension* board, ULONG on);
// Applies the video-in group: 1 when the chip took it, 0 otherwise. A VPX3220 asked
// for standard 9 or 10 writes the detected standard into params->VideoInStandard.
ULONG DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force);
// The decoder's scaler window (VPX only; STATUS_UNSUCCESSFUL on SAA7110 boards).
NTSTATUS DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler);
// FP register access of the VPX found: STATUS_SUCCESS, or STATUS_INVALID_PARAMETER.
NTSTATUS ReadVpxRegister(BoardExtension* board, USHORT address, PUSHORT value);
NTSTATUS WriteVpxRegister(BoardExtension* board, USHORT address, USHORT value);
