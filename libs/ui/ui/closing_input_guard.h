#pragma once

#include <QObject>
#include <QPointF>
#include <QSet>

class QWidget;

namespace kavelin::ui {

// Keeps the rest of a gesture that closed a dialog, sheet, popup or menu away from the widgets
// that lie under it: the second click of a double click (its press, double-click and release),
// the release of a button still held, and the repeats and release of a key still held when the
// entry closed. A fresh press or key is the user's own again and goes through. One filter for the
// whole application, so it holds for every window, overlay and native popup alike.
class ClosingInputGuard final : public QObject {
    Q_OBJECT
public:
    // The application's guard, made and installed on first use; idempotent.
    static ClosingInputGuard *install();
    // `entry` (a layer, a popup window) is closing: what is left of the gesture it took is held
    // back. An entry that takes no input (no barrier, neither pressed nor focused) holds nothing.
    void entryClosing(QWidget *entry, bool modal);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ClosingInputGuard(QObject *parent);
    void arm();

    bool _doubleClickHeld = false;   // the next double click's second press belongs to the closed entry
    Qt::MouseButtons _buttonsHeld;   // releases (and drags) of these buttons are swallowed
    QSet<int> _keysDown;             // keys pressed and not yet released
    QSet<int> _keysHeld;             // repeats and releases of these keys are swallowed
    QPointF _lastPress;              // where the last press went, in global coordinates
    bool _pressSeen = false;
};

} // namespace kavelin::ui
