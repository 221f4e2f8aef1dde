// The settings dialog on the system's dialog manager.
#include "Win32DialogWindow.h"

#include <cstdio>
#include <vector>

#include "DialogTemplateBuffer.h"
#include "Dib.h"
#include "Resource.h"
#include "Win32Text.h"

Win32DialogWindow::~Win32DialogWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

INT_PTR Win32DialogWindow::RunModal() {
  DialogTemplateBuffer tpl(SettingsDialogTemplate());
  // Modeless, with a loop of our own: the window hides behind the notification
  // icon and comes back, which a modal dialog's loop would fight.
  HWND hwnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), tpl.Template(), nullptr,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
  if (hwnd == nullptr) return -1;
  if (!ended_) {
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    MSG msg;
    while (!ended_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Return and Escape become Save and Cancel, Tab moves between controls.
      if (IsDialogMessageW(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
  return result_;
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* window = reinterpret_cast<Win32DialogWindow*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, lparam);
    window->hwnd_ = hwnd;
    window->dialog_.SetHost(window);
    window->dialog_.OnInitDialog();
    if (window->controllers_ != nullptr) {
      char line[64];
      std::snprintf(line, sizeof(line), "KavSnmpConf: %d controllers found\n",
                    static_cast<int>(window->controllers_->count));
      OutputDebugStringA(line);
    }
    return TRUE;
  }
  auto* window = reinterpret_cast<Win32DialogWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return window != nullptr ? window->OnMessage(message, wparam, lparam) : FALSE;
}

INT_PTR Win32DialogWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Buttons, the menu and the dialog keys; not the edit's notifications.
      if (HIWORD(wparam) != BN_CLICKED && HIWORD(wparam) != 1) return FALSE;
      dialog_.WindowProc(WM_COMMAND, LOWORD(wparam), 0);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) != SC_CLOSE) return FALSE;  // the system's own handling
      dialog_.WindowProc(message, wparam, lparam);
      return TRUE;
    case WM_TRAY_NOTIFY:
    case WM_HIDE_WINDOW:
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, dialog_.WindowProc(message, wparam, lparam));
      return TRUE;
    case WM_QUERYDRAGICON:
      return static_cast<INT_PTR>(dialog_.WindowProc(message, wparam, lparam));
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item == nullptr || item->CtlID != static_cast<UINT>(IDC_PICTURE)) return FALSE;
      DrawBanner(*item);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void Win32DialogWindow::DrawBanner(const DRAWITEMSTRUCT& item) {
  // The dialog's banner area starts one pixel inside the control.
  PixelSurface banner = dialog_.PaintBanner();
  const int width = banner.Width();
  const int height = banner.Height();
  if (width <= 0 || height <= 0) return;
  std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      COLORREF c = banner.GetPixel(x, y);
      pixels[static_cast<size_t>(y) * width + x] = (static_cast<DWORD>(GetRValue(c)) << 16) |
                                                   (static_cast<DWORD>(GetGValue(c)) << 8) |
                                                   GetBValue(c);
    }
  }
  BITMAPINFO info = TopDownDib32(width, height);
  SetDIBitsToDevice(item.hDC, item.rcItem.left + 1, item.rcItem.top + 1, width, height, 0, 0, 0,
                    height, pixels.data(), &info, DIB_RGB_COLORS);
}

void Win32DialogWindow::ShowWindow(int command) {
  ::ShowWindow(hwnd_, command);
  if (command == SW_RESTORE) ::SetForegroundWindow(hwnd_);
}

bool Win32DialogWindow::IsIconic() { return ::IsIconic(hwnd_) != FALSE; }

void Win32DialogWindow::SetIcon(HICON icon, int which) {
  SendMessageW(hwnd_, WM_SETICON, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(icon));
}

void Win32DialogWindow::SetDlgItemText(int id, const std::string& text) {
  SetDlgItemTextW(hwnd_, id, WideFromBytes(text).c_str());
}

std::string Win32DialogWindow::GetDlgItemText(int id) {
  HWND control = GetDlgItem(hwnd_, id);
  if (control == nullptr) return std::string();
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  const int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return Utf8FromWide(text);
}

void Win32DialogWindow::LimitText(int id, int characters) {
  SendDlgItemMessageW(hwnd_, id, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
}

void Win32DialogWindow::ShowDlgItem(int id, bool show) {
  if (HWND control = GetDlgItem(hwnd_, id)) ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

void Win32DialogWindow::CheckRadioButton(int first, int last, int check) {
  ::CheckRadioButton(hwnd_, first, last, check);
}

int Win32DialogWindow::GetCheckedRadioButton(int first, int last) {
  for (int id = first; id <= last; ++id) {
    if (IsDlgButtonChecked(hwnd_, id) == BST_CHECKED) return id;
  }
  return 0;
}

COLORREF Win32DialogWindow::GetSysColor(int index) { return ::GetSysColor(index); }

RECT Win32DialogWindow::GetDlgItemClientRect(int id) {
  RECT r{};
  if (HWND control = GetDlgItem(hwnd_, id)) {
    GetClientRect(control, &r);
    MapWindowPoints(control, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

void Win32DialogWindow::InvalidateBanner() {
  if (HWND banner = GetDlgItem(hwnd_, IDC_PICTURE)) InvalidateRect(banner, nullptr, FALSE);
}

void Win32DialogWindow::SetForegroundWindow() { ::SetForegroundWindow(hwnd_); }

POINT Win32DialogWindow::GetCursorPos() {
  POINT at{};
  ::GetCursorPos(&at);
  return at;
}

void Win32DialogWindow::TrackPopupMenu(const PopupMenu& menu, UINT flags, POINT at) {
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return;
  for (const MenuItem& item : menu) {
    AppendMenuW(popup, MF_STRING, item.command, WideFromBytes(item.text).c_str());
  }
  // The chosen item arrives as WM_COMMAND; the empty message afterwards lets
  // the menu close when the user clicks elsewhere.
  ::TrackPopupMenu(popup, flags, at.x, at.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(popup);
}

void Win32DialogWindow::EndDialog(INT_PTR result) {
  ended_ = true;
  result_ = result;
  PostMessageW(hwnd_, WM_NULL, 0, 0);  // wakes the loop to see the end
}
