// The settings window's behaviour: start-up, hide and restore behind the
// notification icon, the icon's menu, Quit, and Save of the two settings.
#include "CKavSnmpConfDlg.h"

#include <cstring>

#include "Resource.h"

namespace {

constexpr int kCommunityEditLimit = 255;

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

PopupMenu LoadTrayMenu() {
  return PopupMenu{{ID_TRAY_SETTINGS, "Settings..."}, {ID_TRAY_QUIT, "Quit"}};
}

CKavSnmpConfDlg::CKavSnmpConfDlg(DialogServices services) : m_services(services) {
  m_hIcon = m_services.resources.LoadIcon(IDR_MAINFRAME);
}

CKavSnmpConfDlg::~CKavSnmpConfDlg() = default;

BOOL CKavSnmpConfDlg::OnInitDialog() {
  m_pHost->SetIcon(m_hIcon, ICON_BIG);
  m_pHost->SetIcon(m_hIcon, ICON_SMALL);

  // Controller detection starts with the settings, so the record is filled
  // before the controls are loaded from it.
  ReadSettings(m_settings);
  DetectControllers(m_services.controllers);

  m_strCommunity = m_settings.community;
  m_pHost->CheckRadioButton(IDC_RADIO_LEVEL0, IDC_RADIO_LEVEL4,
                            IDC_RADIO_LEVEL0 + m_settings.level);
  UpdateData(false);
  m_strShownCommunity = m_pHost->GetDlgItemText(IDC_COMMUNITY);
  m_pHost->ShowDlgItem(IDCANCEL, false);
  m_crBackground = m_pHost->GetSysColor(COLOR_BTNFACE);

  m_pBanner = m_services.resources.LoadBitmap(IDB_BANNER);
  m_banner.SetImage(m_pBanner.get(), CVekImage::kBitmap);
  m_rcBanner = m_pHost->GetDlgItemClientRect(IDC_PICTURE);
  m_rcBanner.left += 1;
  m_rcBanner.top += 1;
  m_nDrawFlags = CVekImage::kDrawTransparent;
  return TRUE;
}

void CKavSnmpConfDlg::UpdateData(bool save) {
  if (save) {
    m_strCommunity = m_pHost->GetDlgItemText(IDC_COMMUNITY);
  } else {
    m_pHost->SetDlgItemText(IDC_COMMUNITY, m_strCommunity);
    m_pHost->LimitText(IDC_COMMUNITY, kCommunityEditLimit);
  }
}

LRESULT CKavSnmpConfDlg::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SYSCOMMAND:
      OnSysCommand(wparam);
      return 0;
    case WM_TRAY_NOTIFY:
      return OnTrayNotify(wparam, lparam);
    case WM_HIDE_WINDOW:
      return OnHideWindow();
    case WM_COMMAND:
      OnCommand(static_cast<UINT>(wparam & 0xFFFF));
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_PAINT:
      if (m_pHost != nullptr) m_pHost->InvalidateBanner();
      return 0;
    default:
      return 0;
  }
}

void CKavSnmpConfDlg::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) != SC_CLOSE) return;  // the window system's own handling
  // An icon that never reached the screen is tried again at every close: a
  // notification area may have started since.
  if (!m_pTrayNot || !m_pTrayNot->Shown()) {
    m_pTrayNot.reset();
    m_pTrayNot = std::make_unique<CTrayNot>(m_services.shell, m_pHost->GetSafeHwnd(),
                                            WM_TRAY_NOTIFY, m_services.icon_list);
  }
  if (m_pTrayNot->Shown()) {
    m_pHost->ShowWindow(SW_HIDE);
    return;
  }
  // No notification area (a server desktop, a bare X session, a system too
  // old for icons): hidden, the window could never be brought back, and this
  // instance would keep refusing new starts. Minimised it stays reachable
  // from the taskbar or window list, with whatever was typed in it; Escape or
  // Quit still end the tool.
  m_pTrayNot.reset();
  m_pHost->ShowWindow(SW_MINIMIZE);
}

LRESULT CKavSnmpConfDlg::OnTrayNotify(WPARAM, LPARAM lparam) {
  if (lparam == WM_LBUTTONDBLCLK) {
    m_pHost->ShowWindow(SW_RESTORE);
  } else if (lparam == WM_RBUTTONUP) {
    ShowTrayMenu();
  }
  return 0;
}

LRESULT CKavSnmpConfDlg::OnHideWindow() {
  m_pHost->ShowWindow(SW_HIDE);
  return 1;
}

void CKavSnmpConfDlg::OnCommand(UINT id) {
  switch (id) {
    case IDOK:
      OnOK();
      break;
    case IDCANCEL:
      OnCancel();
      break;
    case ID_TRAY_SETTINGS:
      m_pHost->ShowWindow(SW_RESTORE);
      break;
    case ID_TRAY_QUIT:
      OnQuit();
      break;
    default:
      break;
  }
}

void CKavSnmpConfDlg::ShowTrayMenu() {
  PopupMenu menu = LoadTrayMenu();
  POINT at = m_pHost->GetCursorPos();
  m_pHost->SetForegroundWindow();
  m_pHost->TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at);
}

void CKavSnmpConfDlg::OnQuit() {
  if (m_services.boxes.MessageBox("Are you sure?", MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
  m_pTrayNot.reset();
  OnCancel();
}

void CKavSnmpConfDlg::OnCancel() { m_pHost->EndDialog(IDCANCEL); }

void CKavSnmpConfDlg::OnOK() {
  UpdateData(true);
  // The community's bytes change only when the user edited the text; then
  // they become the text as typed, in UTF-8. Checked only then: the settings
  // file and every reader keep 127 bytes, and a longer entry is refused rather
  // than cut; a line break would split the settings line.
  const bool edited = m_strCommunity != m_strShownCommunity;
  if (edited && m_strCommunity.size() > static_cast<size_t>(kCommunitySize - 1)) {
    m_services.boxes.MessageBox(kCommunityTooLong, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (edited && HasControlCharacter(m_strCommunity)) {
    m_services.boxes.MessageBox(kCommunityControlCharacters, MB_OK | MB_ICONEXCLAMATION);
    return;
  }

  const TraySettings before = m_settings;
  bool changed = false;
  if (edited && std::strcmp(m_strCommunity.c_str(), m_settings.community) != 0) {
    std::memset(m_settings.community, 0, sizeof(m_settings.community));
    std::memcpy(m_settings.community, m_strCommunity.data(), m_strCommunity.size());
    changed = true;
  }
  int checked = m_pHost->GetCheckedRadioButton(IDC_RADIO_LEVEL0, IDC_RADIO_LEVEL4);
  if (checked != 0) {
    int level = checked - IDC_RADIO_LEVEL0;
    if (level != m_settings.level) {
      m_settings.level = level;
      changed = true;
    }
  }
  if (!changed) return;
  // The record describes what the file holds: unless the new values reach the
  // file, it goes back to the old ones, so the next Save finds the change again
  // instead of nothing to save.
  if (m_services.boxes.MessageBox("Save the changes?", MB_YESNO) != IDYES) {
    m_settings = before;
    return;
  }
  std::string failure;
  if (!WriteSettings(m_settings, &failure)) {
    m_settings = before;
    m_services.boxes.MessageBox(failure.c_str(), MB_OK | MB_ICONSTOP);
    return;
  }
  if (edited) m_strShownCommunity = m_strCommunity;
}

PixelSurface CKavSnmpConfDlg::PaintBanner() {
  PixelSurface memory(RectWidth(m_rcBanner), RectHeight(m_rcBanner), m_crBackground);
  RECT area{};
  area.right = memory.Width();
  area.bottom = memory.Height();
  m_banner.Draw(memory, area, m_nDrawFlags);
  return memory;
}
