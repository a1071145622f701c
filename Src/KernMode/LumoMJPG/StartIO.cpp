#include "StartIO.h"

void MergeParams(BoardExtension* board, LumoModeParams* params, const LumoNonDsSettings* settings) {
  if (!params || !board->SettingsAware) return;
  params->VideoInFlags &= ~(LUMO_VIN_FLAG_LOOP | LUMO_VIN_FLAG_AGC);
  params->VideoOutFlags &= ~(LUMO_VOUT_FLAG_720 | LUMO_VOUT_FLAG_NO_VTX);
  params->AudioInFlags &= ~LUMO_AIN_FLAG_LOOP;
  if (settings->AutomaticGainControl) params->VideoInFlags |= LUMO_VIN_FLAG_AGC;
  if (settings->VideoLoop) params->VideoInFlags |= LUMO_VIN_FLAG_LOOP;
  if (!settings->VtxLoop) params->VideoOutFlags |= LUMO_VOUT_FLAG_NO_VTX;
  if (settings->AudioLoop) params->AudioInFlags |= LUMO_AIN_FLAG_LOOP;
  if (settings->VideoOutMode == 1) params->VideoOutFlags |= LUMO_VOUT_FLAG_720;
}
