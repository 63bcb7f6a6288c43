#pragma once

class MethodMessenger;
class QString;
class QWidget;

// The installed release as the program names its version ("0.24.0+14"): the same build setting
// as the channel's "info" answer.
QString installedReleaseVersionText();

// Serves "kavelin.windows_updates": "info" answers the installed version and build,
// "closeForUpdate" answers success without a value and then closes the main window.
void serveWindowsUpdatesChannel(MethodMessenger &messenger, QWidget *mainWindow);
