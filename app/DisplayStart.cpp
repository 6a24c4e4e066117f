#include "app/DisplayStart.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "platform/os/FontconfigCache.h"

namespace app {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The display options and variables that Qt tried, as "-platform xcb" or "NAME=value" joined
// by ", ".
std::string displaySettings(int argc, char** argv) {
  std::string out;
  auto add = [&out](const std::string& setting) { out += (out.empty() ? "" : ", ") + setting; };
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-platform" || option == "-display") add(option + " " + argv[i + 1]);
  }
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    if (isSet(name)) add(std::string(name) + "=" + std::getenv(name));
  }
  return out;
}
std::string g_displaySettings;

// What Qt says while the application object is made; shown only when it fails.
QStringList& startMessages() {
  static QStringList messages;
  return messages;
}
QtMessageHandler g_previousHandler = nullptr;

void startHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    startMessages() << text;
    return;
  }
  if (!text.contains(QLatin1String("platform plugin"))) {
    // Another fatal error is Qt's to report as it would.
    if (g_previousHandler != nullptr) g_previousHandler(type, context, text);
    return;
  }
  // Qt aborts once this returns: no platform plugin could start.
  std::string message = noDisplayMessage("no platform plugin could start on " + g_displaySettings);
  for (const QString& line : startMessages()) message += "  Qt: " + line.toStdString() + "\n";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(kNoDisplayStatus);
}

}  // namespace

std::string noDisplayMessage(const std::string& reason) {
  return "font-reviser: no display to show the wizard on (" + reason +
         ").\nRun it under a virtual X server, for example:\n  xvfb-run -a font-reviser [options]\n"
         "or without the wizard: font-reviser --unattended [options]\n";
}

std::string missingDisplayReason(bool namedOnCommandLine) {
  if (namedOnCommandLine || isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return {};
  return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

std::unique_ptr<QApplication> startApplication(int& argc, char** argv) {
  startMessages().clear();
  g_displaySettings = displaySettings(argc, argv);
  g_previousHandler = qInstallMessageHandler(startHandler);
  platform::keepRootToSystemFontconfig();
  auto application = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(g_previousHandler);
  // What Qt said on a start that worked (a plugin that failed before the one that started).
  const QMessageLogContext context;
  for (const QString& line : startMessages()) {
    if (g_previousHandler != nullptr) g_previousHandler(QtWarningMsg, context, line);
  }
  startMessages().clear();
  return application;
}

}  // namespace app
