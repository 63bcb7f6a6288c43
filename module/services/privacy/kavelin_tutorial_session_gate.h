#pragma once

#include "plugin_api/subscription.h"
#include "runtime/async/generation.h"

#include <QWidget>
#include <optional>

namespace kavelin::services {
class SessionUserSource;
}

namespace kavelin::privacy {

using namespace kavelin::services;

class KavelinPrivacyMaskingController;

// Hides the whole interface behind a black cover until the privacy mode of the current account
// is known, again after every change of the signed-in user, so that one account's content is
// never shown with another account's mode.
class KavelinTutorialSessionGate final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinTutorialSessionGate(QWidget *child, KavelinPrivacyMaskingController *controller = nullptr,
                                        SessionUserSource *users = nullptr, QWidget *parent = nullptr);
    bool isReady() const { return _ready; }
    QWidget *child() const { return _child; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void load();
    void setReady(bool ready);

    QWidget *_child;
    QWidget *_cover;
    KavelinPrivacyMaskingController *_controller;
    Subscription _auth;
    std::optional<QString> _userId;
    Generation _generation;
    bool _ready = false;
};

} // namespace kavelin::privacy
