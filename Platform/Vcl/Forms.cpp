/*
 * Drives the life of forms: CreateForm hands each one to Adopt, Run shows the first and waits for
 * it to close, and DestroyForms takes them all down. Showing and closing set the form's own flag
 * first and then call the Vcl functions, which do nothing to the screen when headless. The active
 * form is shared through the application object.
 */
#include "Vcl/Forms.h"

#include "User/WinUser.h"
#include "Vcl/Toolkit.h"

namespace {
TApplication theApplication;
}  // namespace

TApplication* Application = &theApplication;

TForm::TForm(const AnsiString& name) : TWinControl(nullptr, name) {}

// A form can go while it is active; clearing the pointer keeps ActiveForm from returning a
// destroyed form.
TForm::~TForm() {
  if (Application->active_ == this) Application->active_ = nullptr;
}

void TForm::Show() {
  Realign();
  showing_ = true;
  Vcl::ShowWindow(this);
  Activate();
}

void TForm::Activate() {
  Application->active_ = this;
  if (OnActivate) RunHandler([&] { OnActivate(this); });
}

int TForm::ShowModal() {
  TForm* previous = Application->active_;
  ModalResult = mrNone;
  modal_ = true;
  Show();
  Vcl::RunModal(this);
  modal_ = false;
  // RunModal can return with the form still showing, as in a headless run without a hook.
  if (showing_) Close();
  if (ModalResult == mrNone) ModalResult = mrCancel;
  if (previous && previous != this && previous->showing_) previous->Activate();
  return ModalResult;
}

void TForm::Close() {
  if (!showing_) return;
  showing_ = false;
  Vcl::HideWindow(this);
}

void TApplication::Adopt(std::unique_ptr<TForm> form) {
  TForm* created = form.get();
  forms_.push_back(std::move(form));
  if (created->OnCreate) RunHandler([&] { created->OnCreate(created); });
}

void TApplication::Run() {
  if (!MainForm()) return;
  MainForm()->Show();
  Vcl::RunUntilClosed(MainForm());
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) {
    TForm* form = forms_.back().get();
    if (form->OnDestroy) RunHandler([&] { form->OnDestroy(form); });
    forms_.pop_back();
  }
  active_ = nullptr;
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  return Vcl::ShowMessageBox(text, caption.empty() ? Title : caption, flags);
}

void TApplication::HandleException(const Exception& e) {
  MessageBox(e.Message(), Title, MB_OK | MB_ICONERROR);
}
