// KavSnmpConf, the tray tool that edits the agent's settings file: the Qt
// application around CKavSnmpConfApp, and the two options that need no display.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "CKavSnmpConfApp.h"
#include "ControllerTable.h"
#include "Resource.h"
#include "qt/QtDialogRunner.h"
#include "qt/QtMessageBoxes.h"
#include "qt/QtResources.h"
#include "qt/QtTrayShell.h"

namespace {

constexpr int kNoDisplayExit = 2;

void PrintHelp() {
  std::printf(
      "Usage: KavSnmpConf [--help | --version]\n"
      "Edits the SNMP community and the trap level in the agent's settings file\n"
      "KVADM/SNMP/KavSnmp.ini below $KAV_PROGRAM_FILES (default /opt).\n"
      "Needs a display: run it in a desktop session, or set DISPLAY (X11) or\n"
      "WAYLAND_DISPLAY. Closing the window hides it behind a notification icon;\n"
      "without a notification area the window is minimised instead.\n"
      "Without a display it prints one line and exits with status 2.\n"
      "\n"
      "Environment:\n"
      "  KAV_PROGRAM_FILES       the Program Files folder (default /opt)\n"
      "  KAV_DEVICE_DIR          the controllers' endpoints (default /run/kavor/devices)\n"
      "  KAV_DEVICE_TIMEOUT_MS   longest wait for one control call (default 5000)\n"
      "  KAV_IPC_DIR             the controller locks and the instance lock (default "
      "/run/kavor/ipc)\n"
      "  KAV_WINDOW_DIR          the window-message sockets\n"
      "                          (default $XDG_RUNTIME_DIR/kavor-windows)\n"
      "  DISPLAY, WAYLAND_DISPLAY the display to open\n");
}

// Qt ends the program when no platform (no display) can be opened. Until the
// application object stands, that end is turned into one line saying what is
// missing and exit status 2; Qt's own messages of that moment are held back
// and shown only if the start succeeds.
QtMessageHandler g_previous_handler = nullptr;
QList<std::pair<QtMsgType, QString>>* g_held_messages = nullptr;

void DuringStart(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr,
                 "KavSnmpConf: no display found; run it in a desktop session, or set DISPLAY "
                 "(X11) or WAYLAND_DISPLAY to a running display server\n");
    std::fflush(stderr);
    _exit(kNoDisplayExit);
  }
  if (g_held_messages != nullptr) g_held_messages->append({type, message});
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kDialogTitle);
      return 0;
    }
  }

  QList<std::pair<QtMsgType, QString>> held;
  g_held_messages = &held;
  g_previous_handler = qInstallMessageHandler(DuringStart);
  QApplication application(argc, argv);
  qInstallMessageHandler(g_previous_handler);
  g_held_messages = nullptr;
  for (const auto& [type, message] : held) {
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
  }

  // Hiding the window behind the tray icon must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QtMessageBoxes boxes;
  QtResources resources;
  QtTrayShell shell;
  QtDialogRunner runner;
  CKavSnmpConfApp app(
      AppServices{boxes, shell, resources, runner, TheControllerTable(), SocketsAvailable});
  app.InitInstance();
  return 0;
}
