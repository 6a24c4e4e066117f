// Delivers the system restart request over D-Bus (QtDBus), without waiting for the answer:
//  1. KDE:   org.kde.Shutdown /Shutdown org.kde.Shutdown.logoutAndReboot, on the session bus,
//            when the name org.kde.Shutdown has an owner;
//  2. GNOME: org.gnome.SessionManager /org/gnome/SessionManager
//            org.gnome.SessionManager.Reboot, on the session bus, when that name has an owner;
//  3. logind: org.freedesktop.login1 /org/freedesktop/login1
//            org.freedesktop.login1.Manager.Reboot(true), on the system bus, when the name has
//            an owner or can be activated.
// Only the event class "aevt" with code "rest" to the system process {0, 1}, sent with
// kAENoReply, is delivered; any other event answers errAEEventNotHandled (or
// errAEUnknownSendMode when a reply is asked for). No bus: connectionInvalid; no
// recipient: procNotFound; the message not queued: errAEEventFailed.
//
// Available when the application is built (FR_BUILD_APP: Qt6::DBus); FR_HAVE_DBUS is then
// defined for users of platform_os.
#pragma once

#include <memory>
#include <string>

#include "platform/os/AppleEvents.h"

namespace platform {

// On the user's session bus and the machine's system bus.
std::unique_ptr<AppleEventTransport> makeDBusRestartTransport();
// On the buses at the given D-Bus addresses ("unix:path=..."), for tests against a private
// dbus-daemon: never the user's or the machine's bus.
std::unique_ptr<AppleEventTransport> makeDBusRestartTransport(const std::string& sessionBusAddress,
                                                              const std::string& systemBusAddress);

}  // namespace platform
