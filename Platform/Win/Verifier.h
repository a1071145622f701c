// Verifier-style rule checks of the stand-ins. A broken platform rule (an IRP completed twice,
// DMA outside any allocated block, a registry call above passive level...) is reported here.
// By default a violation prints its message and aborts the process, so the test fails loudly.
// A test that wants to see a violation happen installs a VerifierCapture for its scope.
#pragma once

#include <string>
#include <vector>

namespace Verifier {

// Reports a broken rule. Returns only while a VerifierCapture is active on some thread.
void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Records violations instead of aborting, for as long as it lives (process-wide).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> Messages() const;
  // True when some recorded message contains `text`.
  bool Saw(const std::string& text) const;
  size_t Count() const;
};

}  // namespace Verifier
