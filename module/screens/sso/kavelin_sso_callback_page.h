#pragma once

#include "sso/kavelin_initial_location_capture.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kavelin::sso {

using namespace kavelin::startup;

class KavelinSsoCallbackController;

// The page of "/auth/sso/callback": checks the link once right after it is first shown, then
// opens the sign-on's destination alone on the stack, or ends on a French sentence and a new
// central sign-on entry.
class KavelinSsoCallbackPage final : public QWidget {
    Q_OBJECT
public:
    KavelinSsoCallbackPage(KavelinBootstrapResult bootstrap, KavelinCaptureRef capture, QWidget *parent = nullptr);
    KavelinSsoCallbackController *controller() const { return _controller; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();

    KavelinSsoCallbackController *_controller;
    KavelinBootstrapResult _bootstrap;
    QLabel *_checking;
    QWidget *_failure;
    QLabel *_failureText = nullptr;
    QWidget *_entryHost;
    QWidget *_confirmation;
    QLabel *_account;
    QWidget *_back; // shown while there is a page under this one
};

} // namespace kavelin::sso
