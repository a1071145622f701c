// The start-I/O command machine: every queued request is carried out here, one at a time. It
// also folds the board's stored settings into parameter blocks.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"

// Folds the settings into the block (loop-through, AGC, videotext and 720-pixel output bits);
// only for a block that is there on a board whose client announced itself settings-aware.
void MergeParams(BoardExtension* board, LumoModeParams* params, const LumoNonDsSettings* settings);
