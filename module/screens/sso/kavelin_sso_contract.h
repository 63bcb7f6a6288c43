#pragma once

#include <QString>
#include <QUrl>
#include <optional>

class QVariant;

namespace kavelin::sso {

// The fixed rules of this product's central sign-on: addresses by role, the state rules, the
// detection of session tokens in links, safe in-app paths and the routes a sign-on leads to.
class KavelinSsoContract final {
public:
    KavelinSsoContract() = delete;

    static QUrl authStartBase();   // central sign-on origin, "/sso/start"
    static QUrl callbackBase();    // web-app origin, "/auth/sso/callback"
    // The hand-off edge function on the API origin (the approved origin unless one is given).
    static QUrl exchangeEndpoint(const QString &apiOrigin = {});
    static QString callbackText(); // scheme, host and path of callbackBase
    // The edge function address without trailing slashes, then "/" and `operation`.
    static QUrl operationEndpoint(const QUrl &functionEndpoint, const QString &operation);

    static constexpr const char *appId = "kavelin";
    static constexpr const char *contractVersion = "norvane_sso_typed_target_v1";
    static constexpr const char *callbackPath = "/auth/sso/callback";
    static const QString &stateAlphabet();

    // Opens the central sign-on page: "/login" after an explicit logout, else "/sso/start".
    // Each call starts a flow of this client: a state and a proof key kept in memory, which the
    // callback must bring back (see KavelinSsoStartedFlows).
    static QUrl startUri(bool silent = false);
    static QUrl passwordActionUri(bool resetPassword);

    static QString safeNextPath(const QString &text);
    static bool hasForbiddenTokenParameters(const QUrl &uri);
    static bool hasForbiddenTokenText(const QString &text);
    static bool isValidState(const QString &text);
    static QString randomState();
    // The text when it already is a lower-case UUID; nothing otherwise (numbers included).
    static std::optional<QString> normalizeUuid(const QVariant &value);
    static std::optional<QString> normalizeUuid(const QString &value);
    static QString conversationRoute(const QString &conversationId, const QString &workspaceId);
    static QString workspaceRoute(const QString &workspaceId);

    // The explicit-logout flag of the composition root's sign-on state (never stored).
    static void markExplicitLogout();
    static void clearExplicitLogout();
    static bool explicitLogout();
};

// The follow-up product's side of a hand-off.
class KavelinTovardineSsoContract final {
public:
    KavelinTovardineSsoContract() = delete;
    static QUrl callbackBase();
    static QUrl handoffEndpoint(const QString &apiOrigin = {});
    static constexpr const char *appId = "tovardine";
    static bool isUuid(const QString &text);
    static QString normalizeUuid(const QString &text);
    static bool isAllowedRedirect(const QUrl &uri, const QString &expectedState);
};

// The sign-on flows this client started and not yet finished: their states and proof keys,
// in memory only. A callback is ours only when it brings back one of these states.
struct KavelinSsoStartedFlow {
    QString state;
    QString codeVerifier;
    QString codeChallenge;
    qint64 startedMicros = 0; // monotonic
};

class KavelinSsoStartedFlows final {
public:
    KavelinSsoStartedFlows() = delete;
    static constexpr qint64 lifetimeMicros = 15LL * 60 * 1000 * 1000;
    static constexpr int maxFlows = 4;

    static KavelinSsoStartedFlow begin();
    // The flow of `state`, removed; nothing when no live flow has it.
    static std::optional<KavelinSsoStartedFlow> take(const QString &state);
    static bool anyPending();
    static void clear();
};

} // namespace kavelin::sso
