// Forms and the application object.
#pragma once

#include <memory>
#include <vector>

// Included here so that MessageBox names one member wherever forms are used.
#include "User/WinUser.h"
#include "Vcl/Controls.h"

enum TPosition { poDesigned, poScreenCenter };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TForm : public TWinControl {
 public:
  explicit TForm(const AnsiString& name);
  ~TForm() override;

  TPosition Position = poDesigned;
  bool ShowHint = false;
  int ModalResult = mrNone;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnActivate;

  // Lays the form out, shows it and activates it.
  void Show();
  // Shows the form and runs until it closes; then the form that was active before is active
  // again (and gets OnActivate). Returns ModalResult (mrCancel when the form was just closed).
  int ShowModal();
  void Close();
  bool Showing() const { return showing_; }
  bool Modal() const { return modal_; }
  // Makes this the active form and runs OnActivate.
  void Activate();

 private:
  friend class TApplication;
  bool showing_ = false;
  bool modal_ = false;
};

class TApplication : public TObject {
 public:
  AnsiString Title;

  void Initialize() {}
  // Creates a form; the first one is the main form. OnCreate runs once it is built.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T();
    Adopt(std::unique_ptr<TForm>(reference));
  }
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
  TForm* ActiveForm() const { return active_; }
  // Shows the main form and runs until it closes.
  void Run();
  // Destroys the forms, newest first (each gets OnDestroy).
  void DestroyForms();

  // The message box of the application, with its title when `caption` is empty.
  int MessageBox(const AnsiString& text, const AnsiString& caption, UINT flags);
  // The default error box for an exception that left an event handler.
  void HandleException(const Exception& e);

 private:
  friend class TForm;
  void Adopt(std::unique_ptr<TForm> form);
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* active_ = nullptr;
};

extern TApplication* Application;
