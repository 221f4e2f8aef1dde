// The settings window as a system dialog made from template 102: its dialog
// procedure hands the window's messages to CKavSnmpConfDlg, and its DialogHost
// calls are the system's own. Other programs reach it by its title
// (FindWindowA), for instance with the hide message.
#pragma once

#include <windows.h>

#include "CKavSnmpConfDlg.h"
#include "CKavSnmpConfApp.h"
#include "DialogHost.h"

class Win32DialogWindow : public DialogHost {
 public:
  // `controllers`, when given, is reported once the dialog has initialised.
  Win32DialogWindow(CKavSnmpConfDlg& dialog, const ControllerTable* controllers)
      : dialog_(dialog), controllers_(controllers) {}
  Win32DialogWindow(const Win32DialogWindow&) = delete;
  Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;
  ~Win32DialogWindow() override;

  // Creates the window, runs the dialog's initialisation, shows it and runs
  // its messages until the dialog ends; the dialog's result, or -1 when the
  // window could not be made.
  INT_PTR RunModal();

  // DialogHost
  HWND GetSafeHwnd() override { return hwnd_; }
  void ShowWindow(int command) override;
  bool IsIconic() override;
  void SetIcon(HICON icon, int which) override;
  void SetDlgItemText(int id, const std::string& text) override;
  std::string GetDlgItemText(int id) override;
  void LimitText(int id, int characters) override;
  void ShowDlgItem(int id, bool show) override;
  void CheckRadioButton(int first, int last, int check) override;
  int GetCheckedRadioButton(int first, int last) override;
  COLORREF GetSysColor(int index) override;
  RECT GetDlgItemClientRect(int id) override;
  void InvalidateBanner() override;
  void SetForegroundWindow() override;
  POINT GetCursorPos() override;
  void TrackPopupMenu(const PopupMenu& menu, UINT flags, POINT at) override;
  void EndDialog(INT_PTR result) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void DrawBanner(const DRAWITEMSTRUCT& item);

  CKavSnmpConfDlg& dialog_;
  const ControllerTable* controllers_;
  HWND hwnd_ = nullptr;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

// Runs the dialog in a Win32DialogWindow. Once the dialog has initialised,
// the number of controllers it found goes to the debugger's output
// (OutputDebugStringA), where support staff and the tests under Wine read it.
class Win32DialogRunner : public DialogRunner {
 public:
  explicit Win32DialogRunner(const ControllerTable& controllers) : controllers_(controllers) {}
  INT_PTR RunModal(CKavSnmpConfDlg& dialog) override {
    Win32DialogWindow window(dialog, &controllers_);
    return window.RunModal();
  }

 private:
  const ControllerTable& controllers_;
};
