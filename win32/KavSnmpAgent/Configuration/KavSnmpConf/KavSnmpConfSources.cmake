# The tray tool's plain classes, shared by the Linux build (this folder) and
# the Windows one (win32/).
set(kav_conf_core_sources
  CKavSnmpConfApp.cc
  CKavSnmpConfDlg.cc
  CTrayNot.cc
  CVekImage.cc
  ControllerTable.cc
  DialogTemplate.cc
  PixelSurface.cc
  TraySettings.cc)
list(TRANSFORM kav_conf_core_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
