// The settings window's layout and the dialog-unit conversion.
#include "DialogTemplate.h"

#include <cstdlib>

#include "Resource.h"

namespace {

// Positions are in dialog units, and labels carry -1. The five radio buttons use 1007 to 1011 in
// order, the range from IDC_RADIO_LEVEL0 to IDC_RADIO_LEVEL4.
constexpr DialogControl kControls[] = {
    {IDC_PICTURE, ControlKind::kPicture, "", 7, 6, 277, 27},
    {-1, ControlKind::kGroupBox, "SNMP Community Configuration", 7, 40, 277, 38},
    {-1, ControlKind::kStaticText, "Community:", 16, 55, 42, 8},
    {IDC_COMMUNITY, ControlKind::kEdit, "", 57, 55, 227, 14},
    {-1, ControlKind::kGroupBox, "SNMP Trap Notification Configurations", 7, 98, 277, 132},
    {1007, ControlKind::kRadioButton, "Disable SNMP Trap", 18, 116, 79, 10},
    {1008, ControlKind::kRadioButton, "Serious Error Notification", 18, 136, 95, 10},
    {1009, ControlKind::kRadioButton, "Error Notification", 18, 157, 68, 10},
    {1010, ControlKind::kRadioButton, "Warning Notification", 18, 178, 80, 10},
    {1011, ControlKind::kRadioButton, "Information Notification", 18, 199, 91, 10},
    {-1, ControlKind::kStaticText, "No SNMP Trap Will Be Sent", 134, 117, 139, 8},
    {-1, ControlKind::kStaticText, "Send Only Serious Event", 134, 137, 139, 8},
    {-1, ControlKind::kStaticText, "Send Serious And Error Event", 134, 159, 104, 8},
    {-1, ControlKind::kStaticText, "Send Serious, Error And Warning Event", 134, 179, 138, 8},
    {-1, ControlKind::kStaticText, "Send All Event", 134, 201, 139, 8},
    {IDOK, ControlKind::kDefaultButton, "&Save", 234, 247, 50, 16},
    {IDCANCEL, ControlKind::kButton, "&Cancel", 174, 247, 50, 16},
};

// The window is 291 x 270 dialog units, in an 8-point font.
constexpr DialogTemplate kTemplate = {kDialogTitle, 291, 270, "MS Shell Dlg", 8, kControls};

}  // namespace

const DialogTemplate& SettingsDialogTemplate() { return kTemplate; }

DialogBaseUnits BaseUnitsFromFont(int alphabet_width, int text_height) {
  // The alphabet width divided by 26 gives twice the average letter width, and (+1)/2 rounds it. A
  // width of 312 gives 12, then 6.
  return DialogBaseUnits{(alphabet_width / 26 + 1) / 2, text_height};
}

#ifndef _WIN32
int MulDiv(int a, int b, int c) {
  long long product = static_cast<long long>(a) * b;
  // Half the divisor is added to the magnitude, so halves round away from zero: MulDiv(7, 6, 4) is
  // (42 + 2) / 4 = 11, and MulDiv(-7, 6, 4) is -11.
  long long half = std::llabs(static_cast<long long>(c)) / 2;
  bool negative = (product < 0) != (c < 0);
  long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
  return static_cast<int>(negative ? -magnitude : magnitude);
}
#endif

RECT MapDialogRect(int x, int y, int width, int height, DialogBaseUnits units) {
  RECT r;
  r.left = MulDiv(x, units.x, 4);
  r.top = MulDiv(y, units.y, 8);
  // The right edge is converted from x + width rather than from left plus a scaled width. With
  // units.x 6, x 7 maps to 11 and 7 + 277 maps to 426.
  r.right = MulDiv(x + width, units.x, 4);
  r.bottom = MulDiv(y + height, units.y, 8);
  return r;
}
