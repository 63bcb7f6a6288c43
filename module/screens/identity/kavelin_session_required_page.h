#pragma once

#include "identity/kavelin_local_login_client.h"
#include "startup/kavelin_bootstrap_result.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::identity {

using namespace kavelin::startup;

// What a gated page shows without a session: the local sign-in form and, below it, the central
// sign-on entry, on the branded sign-in surface. `sessionEnded`: the service ended the session
// the agent was working in, which the page says above the form.
class KavelinSessionRequiredPage final : public QWidget {
    Q_OBJECT
public:
    KavelinSessionRequiredPage(const QString &returnRoute, const KavelinBootstrapResult &bootstrap,
                               std::shared_ptr<const KavelinLocalLoginClient> client, std::function<void()> onSignedIn,
                               QWidget *parent = nullptr, bool sessionEnded = false);

    static QString sessionEndedText();
};

// The sign-in asked before an identity record page opens (an invitation): the form alone.
class KavelinRecordLoginPage final : public QWidget {
    Q_OBJECT
public:
    KavelinRecordLoginPage(const KavelinBootstrapResult &bootstrap, std::function<void()> onSignedIn,
                           std::shared_ptr<const KavelinLocalLoginClient> client, QWidget *parent = nullptr);
};

} // namespace kavelin::identity
