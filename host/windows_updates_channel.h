#pragma once

class MethodMessenger;
class QWidget;

// Serves "kavelin.windows_updates": "info" answers the installed version and build,
// "closeForUpdate" answers success without a value and then closes the main window.
void serveWindowsUpdatesChannel(MethodMessenger &messenger, QWidget *mainWindow);
