/*
 * Shows the headless control model in FLTK windows and feeds the user's actions back into it. The
 * first Show of a form creates its window, then a widget and a peer for each visible control of a
 * known type. After that a model change reaches Peer::Update, which refills the widget, while
 * widget callbacks call the model's user methods; a busy flag in each peer breaks the loop between
 * the two. The other functions pump events, capture a form as RGB pixels and ask the user through
 * message boxes and a file chooser.
 */
#include "Vcl/FltkWindows.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <X11/Xlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "User/WinUser.h"
#include "Vcl/Buttons.h"
#include "Vcl/ComCtrls.h"
#include "Vcl/ExtCtrls.h"
#include "Vcl/Forms.h"
#include "Vcl/StdCtrls.h"

namespace Vcl::Fltk {
namespace {

// The total wait of one Pump, split over its rounds: 0.05 s over 10 rounds is 5 ms each.
constexpr double kPumpSeconds = 0.05;
constexpr int kPumpRounds = 10;
constexpr int kFontSize = 12;

Fl_Font FontOf(const TFont& font) {
  const bool bold = font.Style & fsBold, italic = font.Style & fsItalic;
  if (bold && italic) return FL_HELVETICA_BOLD_ITALIC;
  if (bold) return FL_HELVETICA_BOLD;
  if (italic) return FL_HELVETICA_ITALIC;
  return FL_HELVETICA;
}

// Each cast keeps the low eight bits, so 0xFF8000 becomes 255, 128, 0.
Fl_Color ColorOf(unsigned rgb) { return fl_rgb_color(uchar(rgb >> 16), uchar(rgb >> 8), uchar(rgb)); }

// The base of every peer: the widget, with the control's caption, hint and font.
template <class Widget>
class Peer : public TControlPeer {
 public:
  Peer(TControl* control, Widget* widget) : control_(control), widget_(widget) {
    // The copying setters are needed because FLTK's plain label setter keeps only the pointer,
    // which a later change of the caption would leave dangling.
    widget_->copy_label(control_->Caption.c_str());
    widget_->copy_tooltip(control_->Hint.c_str());
    widget_->labelfont(FontOf(control_->Font));
    widget_->labelsize(kFontSize);
    widget_->labelcolor(ColorOf(control_->Font.Color));
  }
  void Update() override {
    // Set while a refresh or a user action is running, when the widget must not be refilled.
    if (busy_) return;
    busy_ = true;
    Refresh();
    busy_ = false;
    widget_->redraw();
  }
  Widget* widget() const { return widget_; }

 protected:
  virtual void Refresh() {}
  // Runs a user action on the model without echoing the model's change back to the widget.
  template <class Action>
  void FromUser(Action action) {
    busy_ = true;
    action();
    busy_ = false;
  }
  TControl* control_;
  Widget* widget_;
  bool busy_ = false;
};

class ComboPeer : public Peer<Fl_Choice> {
 public:
  ComboPeer(TComboBox* combo, Fl_Choice* choice) : Peer(combo, choice), combo_(combo) {
    choice->textsize(kFontSize);
    choice->callback([](Fl_Widget*, void* self) { static_cast<ComboPeer*>(self)->Picked(); }, this);
    // Called here because a virtual call in the base constructor would reach the empty Refresh of
    // Peer.
    Refresh();
  }
  void Refresh() override {
    texts_.clear();
    for (int i = 0; i < combo_->Items.Count(); ++i) texts_.push_back(combo_->Items[i]);
    // FLTK finds the end of a menu by an item without text, hence the extra zeroed one. The widget
    // keeps pointers to these items and their texts, so both live in members.
    menu_.assign(texts_.size() + 1, Fl_Menu_Item{});
    // Pointers are taken only once all texts are stored, as a growing vector would move the
    // strings.
    for (size_t i = 0; i < texts_.size(); ++i) menu_[i].text = texts_[i].c_str();
    widget_->menu(menu_.data());
    if (combo_->ItemIndex() >= 0) widget_->value(combo_->ItemIndex());
  }

 private:
  void Picked() {
    FromUser([&] { combo_->UserSelect(widget_->value()); });
  }
  TComboBox* combo_;
  std::vector<std::string> texts_;
  std::vector<Fl_Menu_Item> menu_;
};

class ButtonPeer : public Peer<Fl_Button> {
 public:
  ButtonPeer(TSpeedButton* button, Fl_Button* widget) : Peer(button, widget) {
    widget->box(button->Flat ? FL_FLAT_BOX : FL_UP_BOX);
    widget->callback([](Fl_Widget*, void* b) { static_cast<TSpeedButton*>(b)->Click(); }, button);
  }
};

// A report-style list: the first line is the header, a click on it sorts by that column.
class ListPeer : public Peer<Fl_Hold_Browser> {
 public:
  ListPeer(TListView* list, Fl_Hold_Browser* browser) : Peer(list, browser), list_(list) {
    browser->textsize(kFontSize);
    browser->column_char('\t');
    browser->callback([](Fl_Widget*, void* self) { static_cast<ListPeer*>(self)->Clicked(); }, this);
    // Clicks that do not change the selection must be reported too, or a second click on the same
    // row or header would be lost.
    browser->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
    Refresh();
  }
  void Refresh() override {
    widths_.clear();
    std::string header = "";
    for (int c = 0; c < list_->ColumnCount(); ++c) {
      widths_.push_back(list_->Column(c).Width);
      // "@b" makes the header bold and "@." ends the formatting codes, so an @ in a caption is
      // shown as text.
      header += (c ? "\t@b@." : "@b@.") + list_->Column(c).Caption;
    }
    // A zero ends the width list for FLTK, which keeps the pointer to it.
    widths_.push_back(0);
    widget_->column_widths(widths_.data());
    widget_->clear();
    widget_->add(header.c_str());
    for (int i = 0; i < list_->ItemCount(); ++i) {
      TListItem* item = list_->Item(i);
      std::string line = "@." + item->Caption();
      for (int s = 0; s < item->SubItems.Count(); ++s) line += "\t@." + item->SubItems[s];
      widget_->add(line.c_str());
      if (item == list_->Selected()) widget_->select(i + 2);
    }
  }

 private:
  void Clicked() {
    const int line = widget_->value();
    if (line == 1) {
      FromUser([&] { list_->UserClickColumn(ColumnAt(Fl::event_x() - widget_->x())); });
      // Updates during the click were held back by the busy flag; this one shows the new order and
      // takes the highlight off the header.
      Update();
      return;
    }
    if (line < 2) return;
    if (Fl::event_clicks()) {
      // Resetting the count keeps the next click from passing as another double click.
      Fl::event_clicks(0);
      // Runs outside FromUser, so what the handler changes in the list is shown at once.
      list_->UserDoubleClickItem(line - 2);
      return;
    }
    FromUser([&] { list_->SetSelected(list_->Item(line - 2)); });
  }
  // With widths 50 and 100, x = 60 falls in column 1, and so does anything past 150. Without
  // columns the result is -1, which UserClickColumn ignores.
  int ColumnAt(int x) const {
    int edge = 0;
    for (size_t c = 0; c + 1 < widths_.size(); ++c) {
      edge += widths_[c];
      if (x < edge) return static_cast<int>(c);
    }
    return static_cast<int>(widths_.size()) - 2;
  }
  TListView* list_;
  std::vector<int> widths_;
};

class RichEditPeer : public Peer<Fl_Text_Display> {
 public:
  RichEditPeer(TRichEdit* edit, Fl_Text_Display* display) : Peer(edit, display), edit_(edit) {
    display->buffer(&buffer_);
    display->textsize(kFontSize);
    display->textfont(FL_COURIER);
    Refresh();
  }
  // Detaches the buffer before this peer's member is destroyed. The display must still exist, so
  // this peer has to go before the window that owns it.
  ~RichEditPeer() override { widget_->buffer(nullptr); }
  void Refresh() override {
    std::string text;
    for (int i = 0; i < edit_->Lines.Count(); ++i) text += edit_->Lines[i] + "\n";
    buffer_.text(text.c_str());
  }

 private:
  TRichEdit* edit_;
  Fl_Text_Buffer buffer_;
};

class EditPeer : public Peer<Fl_Input> {
 public:
  EditPeer(TEdit* edit, Fl_Input* input) : Peer(edit, input), edit_(edit) {
    // The base peer set the caption as label, which FLTK would draw beside the box.
    input->label(nullptr);
    input->textsize(kFontSize);
    input->when(FL_WHEN_CHANGED);
    input->callback([](Fl_Widget*, void* self) { static_cast<EditPeer*>(self)->Typed(); }, this);
    Refresh();
  }
  void Refresh() override { widget_->value(edit_->Text().c_str()); }

 private:
  void Typed() {
    // Without the guard, the model's change would write the text back into the box during typing.
    FromUser([&] { edit_->UserTyped(widget_->value()); });
  }
  TEdit* edit_;
};

class GroupPeer : public Peer<Fl_Group> {
 public:
  GroupPeer(TPanel* panel, Fl_Group* group) : Peer(panel, group) {
    group->label(nullptr);
    group->box(panel->BevelOuter == bvNone ? FL_NO_BOX : FL_UP_BOX);
  }
};

class FormPeer : public Peer<Fl_Double_Window> {
 public:
  FormPeer(TForm* form, Fl_Double_Window* window) : Peer(form, window) {
    window->labelfont(FL_HELVETICA);
    // Replaces FLTK's default of hiding the window, so the form handles the closing.
    window->callback([](Fl_Widget*, void* f) { static_cast<TForm*>(f)->Close(); }, form);
  }
  // Deleting the window deletes the widgets inside it, which is why the other peers do not delete
  // theirs.
  ~FormPeer() override { delete widget_; }
};

void BuildChildren(TWinControl* parent);

// Creates the widget of one control inside the current group, and its children's.
void Build(TControl* control) {
  const TRect& b = control->Bounds;
  // The type decides the widget; a control of a type not listed here gets none, and its children
  // are not visited.
  if (auto* combo = dynamic_cast<TComboBox*>(control)) {
    combo->SetPeer(std::make_unique<ComboPeer>(combo, new Fl_Choice(b.Left, b.Top, b.Width, b.Height)));
  } else if (auto* button = dynamic_cast<TSpeedButton*>(control)) {
    button->SetPeer(std::make_unique<ButtonPeer>(button, new Fl_Button(b.Left, b.Top, b.Width, b.Height)));
  } else if (auto* list = dynamic_cast<TListView*>(control)) {
    list->SetPeer(std::make_unique<ListPeer>(list, new Fl_Hold_Browser(b.Left, b.Top, b.Width, b.Height)));
  } else if (auto* rich = dynamic_cast<TRichEdit*>(control)) {
    rich->SetPeer(std::make_unique<RichEditPeer>(rich, new Fl_Text_Display(b.Left, b.Top, b.Width, b.Height)));
  } else if (auto* edit = dynamic_cast<TEdit*>(control)) {
    edit->SetPeer(std::make_unique<EditPeer>(edit, new Fl_Input(b.Left, b.Top, b.Width, b.Height)));
  } else if (auto* panel = dynamic_cast<TPanel*>(control)) {
    auto* group = new Fl_Group(b.Left, b.Top, b.Width, b.Height);
    panel->SetPeer(std::make_unique<GroupPeer>(panel, group));
    BuildChildren(panel);
    // New widgets join the current group, so without this the panel's later siblings would end up
    // inside it.
    group->end();
  }
}

// Children are placed in window coordinates: FLTK groups do not offset their children.
void BuildChildren(TWinControl* parent) {
  for (TControl* child : parent->Controls()) {
    if (!child->Visible) continue;
    // The shift is temporary but lasts through Build, so nested panels add up: a button at top 5
    // in a panel at 30 is built at 35, and its own bounds are then restored for the next layout.
    TRect saved = child->Bounds;
    if (parent->Parent()) {
      child->Bounds.Left += parent->Bounds.Left;
      child->Bounds.Top += parent->Bounds.Top;
    }
    Build(child);
    child->Bounds = saved;
  }
}

Fl_Double_Window* WindowOf(TForm* form) {
  auto* peer = dynamic_cast<FormPeer*>(form->Peer());
  return peer ? peer->widget() : nullptr;
}

void Create(TForm* form) {
  auto* window = new Fl_Double_Window(form->Bounds.Width, form->Bounds.Height);
  form->SetPeer(std::make_unique<FormPeer>(form, window));
  BuildChildren(form);
  window->end();
  if (form->Position == poScreenCenter)
    window->position((Fl::w() - window->w()) / 2, (Fl::h() - window->h()) / 2);
}

std::string PatternOf(const AnsiString& filter) {
  // "Text|*.a;*.b|Text|*.*" becomes "Text (*.{a,b})\tText (*)".
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t bar; (bar = filter.find('|', from)) != std::string::npos; from = bar + 1)
    parts.push_back(filter.substr(from, bar - from));
  parts.push_back(filter.substr(from));
  std::string pattern;
  // Takes description and patterns in pairs; a last part without a partner is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string globs = parts[i + 1], exts;
    bool any = false;
    for (size_t at = 0; at <= globs.size();) {
      size_t semi = globs.find(';', at);
      std::string glob = globs.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
      // One catch-all glob makes the whole entry match everything, whatever extensions stand
      // beside it.
      if (glob == "*.*" || glob == "*") any = true;
      else if (glob.rfind("*.", 0) == 0) exts += (exts.empty() ? "" : ",") + glob.substr(2);
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    if (!pattern.empty()) pattern += '\t';
    pattern += parts[i] + (any ? " (*)" : " (*.{" + exts + "})");
  }
  return pattern;
}

}  // namespace

bool OpenDisplay() {
  if (fl_display) return true;
  // The connection is handed to the toolkit as it is: closing a probe first would let the
  // server reset between the two connections.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  fl_open_display(display);
  return true;
}

void Pump() {
  // Fl::check returns zero when no window is shown, which ends the rounds early.
  for (int i = 0; i < kPumpRounds && Fl::check(); ++i) Fl::wait(kPumpSeconds / kPumpRounds);
  Fl::flush();
}

void Show(TForm* form) {
  if (!form->Peer()) Create(form);
  Fl_Double_Window* window = WindowOf(form);
  window->copy_label(form->Caption.c_str());
  // FLTK needs the modal state before the window is shown.
  if (form->Modal()) window->set_modal();
  window->show();
  Pump();
}

void Hide(TForm* form) {
  if (Fl_Double_Window* window = WindowOf(form)) window->hide();
  Pump();
}

// Handlers run inside the wait, so the form can stop showing there; the loop also ends when no
// FLTK window is left.
void RunWhileShowing(TForm* form) {
  while (form->Showing() && Fl::first_window()) Fl::wait(kPumpSeconds);
}

bool Capture(TForm* form, TPixels* pixels) {
  Fl_Double_Window* window = WindowOf(form);
  if (!window || !window->shown()) return false;
  Pump();
  Fl_Image_Surface surface(window->w(), window->h());
  surface.set_current();
  surface.draw(window);
  Fl_RGB_Image* image = surface.image();
  // Drawing goes back to the screen before the null check, so a failed capture does not leave it
  // on the surface.
  Fl_Display_Device::display_device()->set_current();
  if (!image) return false;
  pixels->Width = image->w();
  pixels->Height = image->h();
  const int depth = image->d();
  // A line size of zero means packed rows: 100 pixels of depth 3 take 300 bytes.
  const int stride = image->ld() ? image->ld() : image->w() * depth;
  const auto* data = reinterpret_cast<const uchar*>(image->data()[0]);
  pixels->Rgb.assign(size_t(pixels->Width) * size_t(pixels->Height) * 3, 0);
  // Images with fewer than three channels repeat their first one, giving grey.
  for (int y = 0; y < pixels->Height; ++y)
    for (int x = 0; x < pixels->Width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels->Rgb[(size_t(y) * size_t(pixels->Width) + size_t(x)) * 3 + size_t(c)] =
            data[size_t(y) * size_t(stride) + size_t(x) * size_t(depth) + size_t(depth >= 3 ? c : 0)];
  delete image;
  return true;
}

int AskMessageBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  fl_message_title(caption.c_str());
  // The low four bits hold the button set. fl_choice returns the button's position, with No as 0
  // and Yes as 1, so dismissing the box with Escape counts as No.
  if ((flags & 0xF) == MB_YESNO) return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1 ? IDYES : IDNO;
  fl_alert("%s", text.c_str());
  return IDOK;
}

std::optional<AnsiString> ChooseFile(const AnsiString& filter, const AnsiString& start) {
  const char* chosen = fl_file_chooser("Open", PatternOf(filter).c_str(), start.c_str());
  // Null means the user cancelled; otherwise the path is copied out of the chooser's own storage.
  if (!chosen) return std::nullopt;
  return AnsiString(chosen);
}

}  // namespace Vcl::Fltk
