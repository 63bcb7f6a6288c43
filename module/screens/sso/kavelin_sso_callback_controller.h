#pragma once

#include "runtime/async/generation.h"
#include "runtime/clock/clock.h"
#include "sso/kavelin_initial_location_capture.h"
#include "sso/kavelin_sso_exchange_client.h"
#include "startup/kavelin_bootstrap_result.h"
#include "supabase/session.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace supabase {
class AuthClient;
}

namespace kavelin::sso {

using namespace kavelin::startup;

// The work of the sign-on callback page: takes the capture's one-time material once, exchanges
// it, verifies the session and installs it, then names the route to open. A callback is taken
// straight only for a flow this client started; a hand-off from elsewhere, or one that would
// replace another signed-in account, waits for the agent's confirmation.
class KavelinSsoCallbackController final : public QObject {
    Q_OBJECT
public:
    enum class Phase { checking, confirming, failed, done };

    struct Options {
        KavelinBootstrapResult bootstrap;
        KavelinCaptureRef capture;
        qint64 exchangeTimeoutMicros = seconds(20);
        qint64 sessionTimeoutMicros = seconds(20);
        Clock *clock = nullptr;             // nullptr: Clock::shared()
        // Where the hand-off function and the user check live, the key and the auth part to
        // install into; by default those of the process-wide backend client.
        QUrl apiOrigin;
        QString apiKey;
        supabase::AuthClient *auth = nullptr;
    };

    explicit KavelinSsoCallbackController(Options options, QObject *parent = nullptr);
    ~KavelinSsoCallbackController() override;

    // Runs once; later calls do nothing.
    void start();
    // While confirming: install the shown account's session, or keep the current state.
    void confirm();
    void cancel();

    Phase phase() const { return _phase; }
    const QString &message() const { return _message; }
    // The account the confirmation shows (its e-mail, else its id).
    const QString &pendingAccount() const { return _pendingAccount; }
    const std::optional<QString> &destination() const { return _destination; }
    bool bootstrapUsable() const { return _options.bootstrap.ready && !_options.bootstrap.blocked; }

    static QString checkingText();
    static QString unauthorisedDataText();
    static QString incompleteLinkText();
    static QString loginRequiredText();
    static QString unavailableText();
    static QString tooSlowText();
    static QString unfinishedText();
    static QString cancelledText();

signals:
    void changed();
    // The route to open alone on the stack once the session is installed.
    void finished(const QString &destination);

private:
    Task<void> run(quint64 generation);
    Task<void> install(quint64 generation);
    void fail(const QString &text);
    void clearMaterial();
    Clock &clock() const;

    Options _options;
    bool _started = false;
    Phase _phase = Phase::checking;
    QString _message;
    Generation _generation;
    std::optional<KavelinConsumedSsoMaterial> _consumed;
    std::optional<supabase::Session> _prepared;
    std::optional<KavelinSsoConversationTarget> _target;
    QString _pendingAccount;
    std::optional<QString> _destination;
};

} // namespace kavelin::sso
