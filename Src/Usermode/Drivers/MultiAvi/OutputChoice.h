// The output a channel plays through, chosen by the handler of the file's video stream: the
// board for MJPEG, the DV hardware for DV, each only when it can be used now; audio falls back
// to wave-out. An output is freed through its own type, so it is handed out with its deleter.
#pragma once

#include <memory>

#include "AudioOut.h"
#include "OutputHost.h"
#include "VideoOut.h"

enum class OutputKind { Board, Dv, Other };

OutputKind OutputKindOf(DWORD fccHandler);

template <class Interface>
struct OutputDeleter {
  void (*free)(Interface*) = nullptr;
  void operator()(Interface* output) const {
    if (free) free(output);
  }
};

template <class Interface>
using OutputPtr = std::unique_ptr<Interface, OutputDeleter<Interface>>;

template <class Output, class Interface>
OutputPtr<Interface> MakeOutput(COutputHost* host) {
  return OutputPtr<Interface>(new Output(host), {[](Interface* p) { delete static_cast<Output*>(p); }});
}

// The board or DV video output the handler names when it is available; empty otherwise, when
// the draw codec output is the one to try.
OutputPtr<IVideoOut> ChooseRingVideoOut(COutputHost* host, DWORD fccHandler);
// The video output for `fccHandler`: the board or DV output when available, else the draw codec
// output when a codec is installed; empty without any. `dv` tells that the DV output was chosen.
OutputPtr<IVideoOut> ChooseVideoOut(COutputHost* host, DWORD fccHandler, BOOL* dv);
// The board or DV audio output the video handler names when it is available, else wave-out
// when there is a device; empty without any.
OutputPtr<IAudioOut> ChooseAudioOut(COutputHost* host, DWORD videoHandler);
