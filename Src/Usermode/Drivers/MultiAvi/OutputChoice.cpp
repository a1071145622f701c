/*
 * Turns the handler of a file's video stream into an output kind, builds the matching output on
 * the host and keeps it only if it reports itself available. Video and audio share OutputKindOf,
 * so both follow the same classification. A refused candidate is freed before the fallback is
 * built.
 */
#include "OutputChoice.h"

#include "BoardAudioOut.h"
#include "BoardVideoOut.h"
#include "CodecVideoOut.h"
#include "DvAudioOut.h"
#include "DvVideoOut.h"
#include "WaveAudioOut.h"

namespace {

// Handlers are compared as whole numbers, so case matters: MJPG needs both spellings, and 'DVSD'
// would count as Other.
constexpr DWORD kMjpgUpper = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kMjpgLower = MAKEFOURCC('m', 'j', 'p', 'g');
constexpr DWORD kDvsd = MAKEFOURCC('d', 'v', 's', 'd');

// `output` when it can be used now, else empty.
template <class Interface>
OutputPtr<Interface> IfAvailable(OutputPtr<Interface> output) {
  if (!output->IsAvailable()) output.reset();
  return output;
}

}  // namespace

OutputKind OutputKindOf(DWORD fccHandler) {
  if (fccHandler == kMjpgUpper || fccHandler == kMjpgLower) return OutputKind::Board;
  if (fccHandler == kDvsd) return OutputKind::Dv;
  return OutputKind::Other;
}

OutputPtr<IVideoOut> ChooseRingVideoOut(COutputHost* host, DWORD fccHandler) {
  switch (OutputKindOf(fccHandler)) {
    case OutputKind::Board: return IfAvailable(MakeOutput<CBoardVideoOut, IVideoOut>(host));
    case OutputKind::Dv: return IfAvailable(MakeOutput<CDvVideoOut, IVideoOut>(host));
    default: return {};
  }
}

OutputPtr<IVideoOut> ChooseVideoOut(COutputHost* host, DWORD fccHandler, BOOL* dv) {
  // Stays FALSE when DV material falls back to the codec output, because `output` is then empty.
  OutputPtr<IVideoOut> output = ChooseRingVideoOut(host, fccHandler);
  *dv = output && OutputKindOf(fccHandler) == OutputKind::Dv;
  if (output) return output;
  // Built without a host, so MakeOutput does not fit and the deleter is written out here.
  return IfAvailable(OutputPtr<IVideoOut>(new CCodecVideoOut, {[](IVideoOut* p) { delete static_cast<CCodecVideoOut*>(p); }}));
}

OutputPtr<IAudioOut> ChooseAudioOut(COutputHost* host, DWORD videoHandler) {
  OutputPtr<IAudioOut> output;
  switch (OutputKindOf(videoHandler)) {
    case OutputKind::Board: output = IfAvailable(MakeOutput<CBoardAudioOut, IAudioOut>(host)); break;
    case OutputKind::Dv: output = IfAvailable(MakeOutput<CDvAudioOut, IAudioOut>(host)); break;
    default: break;
  }
  // Reached for Other and for a board or DV output that was refused.
  if (!output) output = IfAvailable(MakeOutput<CWaveAudioOut, IAudioOut>(host));
  return output;
}
