#pragma once

#include "runtime/async/task.h"

#include <QAbstractButton>
#include <QString>
#include <functional>

class QPainter;

namespace kavelin::sso {

// The follow-up product's mark: a dark rounded square, a two-coloured ring turned into a cycle
// by two arrowheads, and "QZ" in its centre.
void paintTovardineIcon(QPainter &painter, const QRectF &box);

// Opens the follow-up product signed in on `workspaceId`: one hand-off at a time; a refusal says
// so in a 4 s snack bar of the nearest messenger. Labelled, a text button "Ouvrir Tovardine";
// otherwise an icon button with that tooltip (the top bars).
class KavelinDirectProductLink final : public QAbstractButton {
    Q_OBJECT
public:
    using Opener = std::function<Task<bool>(QString workspaceId)>;
    KavelinDirectProductLink(QString workspaceId, bool labelled, QWidget *parent = nullptr);

    bool busy() const { return _busy; }
    QString workspaceId() const { return _workspaceId; }
    // Tests replace the opening (an empty opener restores the hand-off).
    void setOpener(Opener opener) { _opener = std::move(opener); }
    Task<void> press();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QString refusalText();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _workspaceId;
    bool _labelled = false;
    bool _busy = false;
    Opener _opener;
};

} // namespace kavelin::sso
