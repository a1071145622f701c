// The group masks of the parameter block and the driver's answer to them.
#include "BoardAccess.h"

void ClearParamMasks(LumoParamsBlock* params) {
  LumoModeParams& p = params->Params;
  p.OverlayMask = p.VideoInMask = p.VideoOutMask = p.CompressionMask = 0;
  p.AudioInMask = p.AudioOutMask = p.AudioFormatMask = 0;
}

// TRUE reports a mismatch, not success: some group with a non-zero request mask was not answered
// with its full mask. Groups with a zero mask are skipped, whatever the answer holds for them.
BOOL CheckParamResult(const LumoParamsBlock* params, const LumoParamsAnswer* answer) {
  const LumoParamResult& r = answer->Result;
  // The entries must follow the order of LumoGroup, whose values index this array.
  const DWORD applied[LUMO_GROUP_COUNT] = {r.OverlayMask,  r.VideoInMask,   r.VideoOutMask,  r.CompressionMask,
                                           r.AudioInMask,  r.AudioOutMask,  r.AudioFormatMask};
  for (int i = 0; i < LUMO_GROUP_COUNT; ++i) {
    const auto group = static_cast<LumoGroup>(i);
    if (LumoGroupMask(params->Params, group) != 0 && applied[i] != LumoGroupFullMask(group)) return TRUE;
  }
  return FALSE;
}
