/*
 * Holds the access context for a management screen, works out the selected workspace's id from it
 * on each call, and lets the label inks see every event before Qt's own handling.
 */
#include "management/kavelin_management_page.h"

#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"

#include <QHBoxLayout>

namespace kavelin::management {

KavelinManagementPage::KavelinManagementPage(access::KavelinAccessContext context, QWidget *parent)
    : QWidget(parent), _context(std::move(context)) {}

QString KavelinManagementPage::workspaceId() const { return selectedManagementWorkspaceId(_context); }

bool KavelinManagementPage::event(QEvent *event) {
    message::refreshWorkspaceLabelInks(this, event);
    return QWidget::event(event);
}

QWidget *centredManagementContent(QWidget *content) {
    // The box is created without a parent, so the caller must give it an owner.
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 48, 0, 48);
    row->addStretch(1);
    row->addWidget(content);
    row->addStretch(1);
    return box;
}

} // namespace kavelin::management
