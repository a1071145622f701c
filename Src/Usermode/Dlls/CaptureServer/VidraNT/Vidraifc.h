// CVidraifc, the automation object of the capture server: 8 properties and 27 methods, all
// reached through IDispatch by name. Every object of the process drives the one server state
// and engine.
#pragma once

#include "CaptureEngine.h"
#include "CaptureOwner.h"
#include "Mfc/AfxDisp.h"
#include "ServerState.h"

// {0ED53BB0-EDED-11D0-AA11-00AA002D56B9}, the class and its dispatch interface alike.
inline constexpr CLSID CLSID_QuilloOleCaptureServer = {
    0x0ED53BB0, 0xEDED, 0x11D0, {0xAA, 0x11, 0x00, 0xAA, 0x00, 0x2D, 0x56, 0xB9}};
inline constexpr char kQuilloProgId[] = "QuilloOleCaptureServer";

inline constexpr LONG kCapsBytes = sizeof(CaptureCaps);
inline constexpr LONG kEnableVideo = 1;
inline constexpr LONG kEnableAudio = 2;
inline constexpr LONG kEnableBits = kEnableVideo | kEnableAudio;
inline constexpr DWORD kDefaultAudioBytes = 176400;
inline constexpr DWORD kOverlayUpdateShow = 6;
inline constexpr LONG kAlignApplied = 3;  // the engine's end-alignment state once it is done

// Audio buffers of `bytes`, as the rings take them: whole kilobytes, rounded up.
constexpr DWORD AudioBufferBytes(DWORD bytes) { return (bytes + 1023) / 1024 * 1024; }

class CVidraifc : public CCmdTarget, public CCaptureOwner {
  DECLARE_DYNCREATE(CVidraifc)

 public:
  CVidraifc();
  ~CVidraifc() override;

  // Properties, in dispatch order.
  LONG m_lVidraCaptureTime;
  LONG m_lVidraCaptureDataRate;
  LONG m_lVidraCaptureScreenMode;
  LONG m_lVidraCaptureEnableMode;
  LONG m_lVidraCaptureDroppedFrames;
  LONG m_lVidraMixerInput;
  LONG m_lVidraMixerExternGain;
  LONG m_lVidraVideoSource;
  LONG m_lWindow;             // given to VidraOpen
  char m_szFileName[kMaxFileName];
  CaptureCaps m_caps;

  // Server control.
  LONG VidraOpen(LONG window, LONG unused);
  LONG VidraClose();
  LONG VidraStartCapture();
  LONG VidraStopCapture() override;
  LONG VidraSetCallback(LPUNKNOWN callback, LONG user);
  LONG VidraCaptureCaps(LPUNKNOWN buffer, LONG* size);
  LONG VidraCaptureSetFilename(LPCSTR name);
  LONG VidraCaptureGetFilename(LPUNKNOWN buffer, LONG size);
  LONG VidraUpdateCaptureWindow(LONG flags);
  LONG VidraCopyFrameToClipboard();
  LONG VidraRALGetSystemPointer(LPUNKNOWN* pointer);
  LONG VidraDialog(LONG mode);

  // Picture, sound and format.
  LONG VidraCaptureSetVideoStandard(LONG index, LONG flags);
  LONG VidraCaptureGetVideoStandard(LONG* index, LONG* flags, LONG* width, LONG* height);
  LONG VidraCaptureSetCropping(LONG x0, LONG y0, LONG x1, LONG y1);
  LONG VidraCaptureGetCropping(LONG* x0, LONG* y0, LONG* x1, LONG* y1);
  LONG VidraCaptureSetFramerate(LONG fps, LONG thousandths);
  LONG VidraCaptureGetFramerate(LONG* fps, LONG* thousandths);
  LONG VidraCaptureSetAudioformat(LONG rate, LONG bits, LONG channels);
  LONG VidraCaptureGetAudioformat(LONG* rate, LONG* bits, LONG* channels);
  LONG VidraMixerSetLevel(LONG left, LONG right);
  LONG VidraMixerGetLevel(LONG* left, LONG* right);
  LONG VidraVideoSetAdjustment(LONG which, LONG value);
  LONG VidraVideoGetAdjustment(LONG which, LONG* value);

  // Level meter.
  LONG VidraAudioLevelOpen(LONG period);
  LONG VidraAudioGetLevel(LONG mode);
  LONG VidraAudioLevelClose();

 protected:
  // Property change handlers.
  void OnVidraCaptureTimeChanged();
  void OnVidraCaptureDataRateChanged();
  void OnVidraCaptureScreenModeChanged();
  void OnVidraCaptureEnableModeChanged();
  LONG GetVidraCaptureDroppedFrames();
  void SetVidraCaptureDroppedFrames(LONG value);
  void OnVidraMixerInputChanged();
  void OnVidraMixerExternGainChanged();
  void OnVidraVideoSourceChanged();

  DECLARE_DISPATCH_MAP()

 private:
  void OpenDefaultStreams();
  void CloseEngine();
  // The frame bytes a data rate asks for at the current frame rate, at most the probed maximum.
  LONG FrameBytesForDataRate() const;
  // Whether the three conditions of the format members hold.
  static bool VideoOpen();
  static bool AudioOpen();
  static bool MixerOpen();
  // One level-only run of a meter period, the stream formats put back after it.
  LONG LevelRun();
};
