// Building the in-memory dialog template.
#include "DialogTemplateBuffer.h"

#include "Win32Text.h"

namespace {

// The predefined window classes of dialog items, by atom.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;

WORD ControlClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::kEdit:
      return kEditClass;
    case ControlKind::kPicture:
    case ControlKind::kStaticText:
      return kStaticClass;
    default:
      return kButtonClass;
  }
}

}  // namespace

DWORD ControlStyle(ControlKind kind, bool first_in_group) {
  const DWORD base = WS_CHILD | WS_VISIBLE;
  switch (kind) {
    case ControlKind::kPicture:
      // Drawn by the dialog (WM_DRAWITEM): the banner.
      return base | WS_GROUP | SS_OWNERDRAW;
    case ControlKind::kGroupBox:
      return base | WS_GROUP | BS_GROUPBOX;
    case ControlKind::kStaticText:
      return base | WS_GROUP | SS_LEFT;
    case ControlKind::kEdit:
      return base | WS_GROUP | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
    case ControlKind::kRadioButton:
      return base | BS_AUTORADIOBUTTON | (first_in_group ? WS_GROUP | WS_TABSTOP : 0);
    case ControlKind::kDefaultButton:
      return base | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON;
    case ControlKind::kButton:
      return base | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON;
  }
  return base;
}

void DialogTemplateBuffer::Dword(DWORD value) {
  Word(static_cast<WORD>(value & 0xFFFF));
  Word(static_cast<WORD>(value >> 16));
}

void DialogTemplateBuffer::Text(const char* text) {
  for (wchar_t c : WideFromBytes(text != nullptr ? text : "")) Word(static_cast<WORD>(c));
  Word(0);
}

void DialogTemplateBuffer::AlignToDword() {
  // The vector's storage is aligned, so an even word count is a DWORD boundary.
  if (words_.size() % 2 != 0) Word(0);
}

DialogTemplateBuffer::DialogTemplateBuffer(const DialogTemplate& tpl) {
  Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU |
        WS_MINIMIZEBOX);
  Dword(0);  // extended style
  Word(static_cast<WORD>(tpl.controls.size()));
  Word(0);  // x, y: DS_CENTER places it
  Word(0);
  Word(static_cast<WORD>(tpl.width));
  Word(static_cast<WORD>(tpl.height));
  Word(0);  // no menu
  Word(0);  // the dialog class
  Text(tpl.title);
  Word(static_cast<WORD>(tpl.font_points));
  Text(tpl.font_face);

  bool in_radio_group = false;
  for (const DialogControl& control : tpl.controls) {
    const bool radio = control.kind == ControlKind::kRadioButton;
    AlignToDword();
    Dword(ControlStyle(control.kind, radio && !in_radio_group));
    in_radio_group = radio;
    Dword(0);  // extended style
    Word(static_cast<WORD>(control.x));
    Word(static_cast<WORD>(control.y));
    Word(static_cast<WORD>(control.width));
    Word(static_cast<WORD>(control.height));
    Word(static_cast<WORD>(control.id));  // -1 becomes 0xFFFF, the unnamed static
    Word(0xFFFF);
    Word(ControlClass(control.kind));
    Text(control.text);
    Word(0);  // no creation data
  }
}
