#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kavelin::mature_workspace {

// Opens the workspace labels manager from the inbox page with Ctrl+Shift+L, on the workspace
// `workspaceId` names when pressed (nothing without one), until the list's label filter offers
// it. The manager's confirmed writes reach the page through the label live sync.
void installWorkspaceLabelsEntry(QWidget *page, std::function<QString()> workspaceId);

} // namespace kavelin::mature_workspace
