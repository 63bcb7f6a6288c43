#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace kavelin::message {

class WhatsAppCallController;
class WhatsAppCallGlassDialog;

// The dialog of a running WhatsApp call: the controller's status line, the talk time once the
// customer answered, its notice, and the microphone, hang-up, "Vérifier l’état" and "Fermer"
// actions; redrawn on every change of the controller. It owns nothing: the calling dialog makes
// the controller and disposes of it after this closes.
class WhatsAppActiveCallDialog final : public QWidget {
    Q_OBJECT
public:
    explicit WhatsAppActiveCallDialog(WhatsAppCallController *controller, QWidget *parent = nullptr);

    // Shows it over `context`, closed neither by a tap outside nor by Escape while the controller
    // forbids it; completes when it closes.
    static Task<void> show(QWidget *context, QPointer<WhatsAppCallController> controller);

    WhatsAppCallGlassDialog *frame() const { return _frame; }
    // The texts of the visible lines, top to bottom.
    QStringList lines() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();

    QPointer<WhatsAppCallController> _controller;
    WhatsAppCallGlassDialog *_frame;
    QLabel *_label;
    QLabel *_duration;
    QLabel *_notice;
    QProgressBar *_progress;
};

} // namespace kavelin::message
