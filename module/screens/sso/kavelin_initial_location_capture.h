#pragma once

#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

namespace kavelin::sso {

// The one-time code and state of a well-formed sign-on callback; taken once, then wiped.
class KavelinConsumedSsoMaterial final {
public:
    KavelinConsumedSsoMaterial(QString code, QString state) : _code(std::move(code)), _state(std::move(state)) {}
    QString code() const { return _code.value_or(QString()); }
    QString state() const { return _state.value_or(QString()); }
    bool isCleared() const { return !_code && !_state; }
    void clear();
    QString toString() const;

private:
    std::optional<QString> _code;
    std::optional<QString> _state;
};

class KavelinTransientSsoMaterial final {
public:
    KavelinTransientSsoMaterial(QString code, QString state) : _code(std::move(code)), _state(std::move(state)) {}
    // The material the first time; nothing (and replayRejected) every later time.
    std::optional<KavelinConsumedSsoMaterial> consume();
    void wipe();
    bool isConsumed() const { return _consumed; }
    bool replayRejected() const { return _replayRejected; }
    QString toString() const;

private:
    std::optional<QString> _code;
    std::optional<QString> _state;
    bool _consumed = false;
    bool _replayRejected = false;
};

// What a launch link says about sign-on: flags that may be shown or logged, and the material,
// which never is.
class KavelinInitialLocationCapture final {
public:
    bool callbackPathDetected = false;
    bool codePresentBeforeScrub = false;
    bool statePresentBeforeScrub = false;
    bool forbiddenTokenPresent = false;
    bool browserUrlScrubbed = false;
    std::optional<QString> ssoError; // "login_required" or "interaction_required"

    static std::shared_ptr<KavelinInitialLocationCapture> nonWeb();
    // An https link on the web-app origin (no port, no user information); else the empty capture.
    static std::shared_ptr<KavelinInitialLocationCapture> parseNativeUri(const QString &uri);
    static std::shared_ptr<KavelinInitialLocationCapture> parseBrowserLocation(const QString &fragment,
                                                                               const QString &path,
                                                                               const QString &query);

    bool hasMaterial() const { return bool(_material); }
    const KavelinTransientSsoMaterial *material() const { return _material.get(); }
    std::optional<KavelinConsumedSsoMaterial> consumeMaterial();
    void clearMaterial();
    QString toString() const;

private:
    std::shared_ptr<KavelinTransientSsoMaterial> _material;
};

using KavelinCaptureRef = std::shared_ptr<KavelinInitialLocationCapture>;

// The in-app path of the sign-on callback, and the web-app origin check of launch links.
namespace launch_links {
// https, the web-app host, no explicit port other than 443, no user information.
bool isOnWebAppOrigin(const QString &uri);
}

} // namespace kavelin::sso

Q_DECLARE_METATYPE(kavelin::sso::KavelinCaptureRef)
