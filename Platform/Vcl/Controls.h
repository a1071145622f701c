// Controls: a tree of components with bounds, alignment, captions and hints. The model is
// headless; when windows are in use (Vcl/Toolkit.h) each control has a peer, a real toolkit
// widget that shows the model and turns the user's actions into the control's events.
#pragma once

#include <memory>
#include <vector>

#include "Vcl/Classes.h"

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TCursor { crDefault, crHandPoint };
enum TFontStyle { fsBold = 1, fsItalic = 2 };

struct TFont {
  AnsiString Name = "MS Sans Serif";
  int Style = 0;            // TFontStyle bits
  unsigned Color = 0x000000;  // 0xRRGGBB
};

struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TControl;

// The toolkit side of a control.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // The model changed: show it.
  virtual void Update() = 0;
};

class TWinControl;

class TControl : public TObject {
 public:
  TControl(TWinControl* parent, const AnsiString& name);
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const AnsiString& Name() const { return name_; }
  TWinControl* Parent() const { return parent_; }

  AnsiString Caption;
  AnsiString Hint;
  TAlign Align = alNone;
  TCursor Cursor = crDefault;
  TFont Font;
  bool Visible = true;
  // Bounds relative to the parent's client area; alignment overrides them at layout.
  TRect Bounds;

  TControlPeer* Peer() const { return peer_.get(); }
  void SetPeer(std::unique_ptr<TControlPeer> peer) { peer_ = std::move(peer); }
  // Tells the peer, if any, to show the model again.
  void Changed();

 private:
  TWinControl* parent_;
  AnsiString name_;
  std::unique_ptr<TControlPeer> peer_;
};

class TWinControl : public TControl {
 public:
  using TControl::TControl;
  const std::vector<TControl*>& Controls() const { return controls_; }
  // Places aligned children: top and bottom ones across the client area in creation order,
  // then left and right ones, then the client-aligned ones in what remains.
  void Realign();

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

// Runs an event handler as the framework's message loop does: an exception that leaves it ends
// the handler and is shown by the application (Application->HandleException).
void RunHandler(const std::function<void()>& handler);
