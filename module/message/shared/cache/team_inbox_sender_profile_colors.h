#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace kavelin::message {

// The colours the active workspace configured for its sender profiles (the business numbers a
// WhatsApp conversation runs on), keyed by normalised sender code, with a version counter that
// tells badges to draw again when the snapshot changes.
class TeamInboxSenderProfileColorCache final : public QObject {
    Q_OBJECT
public:
    // The composition root's cache.
    static TeamInboxSenderProfileColorCache &instance();

    static std::optional<QString> resolveHex(const QString &code);
    // Replaces the snapshot (codes are trimmed and upper-cased) and raises the version.
    void setSnapshot(const QHash<QString, QString> &hexByCode);
    int version() const { return _version; }

signals:
    void versionChanged(int version);

private:
    QHash<QString, QString> _hexByCode;
    int _version = 0;
};

// One of eight fixed colours picked from a hash of the trimmed, upper-cased code.
QString stableFallbackColorForCode(const QString &code);

} // namespace kavelin::message
