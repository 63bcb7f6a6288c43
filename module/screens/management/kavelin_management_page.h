#pragma once

#include "access_records/kavelin_access_context.h"

#include <QString>
#include <QWidget>

namespace kavelin::management {

// The frame the agents, labels and quick-replies pages share: the access context they show, the
// selected workspace's id, a change of look re-inking their texts and fields, and the signal
// each load's end sends.
class KavelinManagementPage : public QWidget {
    Q_OBJECT
public:
    QString workspaceId() const;

signals:
    void loadFinished();

protected:
    explicit KavelinManagementPage(access::KavelinAccessContext context, QWidget *parent = nullptr);
    bool event(QEvent *event) override;

    access::KavelinAccessContext _context;
};

// `content` centred in a row, with room above and below (a page's spinner or failure).
QWidget *centredManagementContent(QWidget *content);

} // namespace kavelin::management
