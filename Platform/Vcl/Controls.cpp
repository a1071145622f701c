/*
 * Links controls into a tree, lays out aligned children and shields callers from failing event
 * handlers. A control adds itself to its parent when constructed and removes itself when
 * destroyed; the parent holds plain pointers in creation order, which is also the stacking order
 * within an alignment.
 */
#include "Vcl/Controls.h"

#include <algorithm>

#include "Vcl/Forms.h"

TControl::TControl(TWinControl* parent, const AnsiString& name) : parent_(parent), name_(name) {
  if (parent_) parent_->controls_.push_back(this);
}

TControl::~TControl() {
  peer_.reset();
  if (!parent_) return;
  // The parent must still exist here, so children have to go before it.
  auto& siblings = parent_->controls_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
}

void TControl::Changed() {
  if (peer_) peer_->Update();
}

void TWinControl::Realign() {
  TRect room{0, 0, Bounds.Width, Bounds.Height};
  auto place = [&](TAlign align) {
    for (TControl* c : controls_) {
      if (c->Align != align || !c->Visible) continue;
      TRect& b = c->Bounds;
      switch (align) {
        case alTop: b = {room.Left, room.Top, room.Width, b.Height}; room.Top += b.Height; room.Height -= b.Height; break;
        case alBottom: b = {room.Left, room.Top + room.Height - b.Height, room.Width, b.Height}; room.Height -= b.Height; break;
        case alLeft: b = {room.Left, room.Top, b.Width, room.Height}; room.Left += b.Width; room.Width -= b.Width; break;
        case alRight: b = {room.Left + room.Width - b.Width, room.Top, b.Width, room.Height}; room.Width -= b.Width; break;
        case alClient: b = room; break;
        case alNone: break;
      }
    }
  };
  // Each pass shrinks the room left to the next. In 300 by 200, a top child 30 high and a left one
  // 50 wide leave the client child 250 by 170 at 50, 30.
  for (TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) place(align);
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->Realign();
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    Application->HandleException(e);
  }
}
