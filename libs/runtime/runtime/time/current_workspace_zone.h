#pragma once

#include <QString>

// The current workspace's time zone (of the composition root), as the inbox settings name it:
// `workspaceTimeZone()` without an id answers it. A blank or unknown name gives "Africa/Douala".
void setCurrentWorkspaceTimeZone(const QString &ianaId);
