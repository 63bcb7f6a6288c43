#pragma once

#include "privacy/kavelin_confidential_client_projection.h"

#include <QHash>
#include <stdexcept>

namespace kavelin::privacy {

// The error of a read older than one already accepted for a conversation.
class ConfidentialProjectionSuperseded final : public std::logic_error {
public:
    ConfidentialProjectionSuperseded() : std::logic_error("KAVELIN_CONFIDENTIAL_PROJECTION_SUPERSEDED") {}
};

// The projection of every conversation per scope (user :: workspace), with the number of the
// read that produced it; an older read never overwrites a newer verdict.
class KavelinConfidentialProjectionCache final {
public:
    std::optional<KavelinConfidentialClientProjection> projectionOrNull(const QString &conversationId,
                                                                        const QString &scope) const;
    KavelinConfidentialClientProjection projectionFor(const QString &conversationId, const QString &scope) const;
    // Throws ConfidentialProjectionSuperseded and stores nothing when the read is older.
    void remember(const QString &conversationId, const KavelinConfidentialClientProjection &projection,
                  std::optional<qint64> revision, const QString &scope);
    void validateRevision(const QString &conversationId, std::optional<qint64> revision, const QString &scope,
                          const std::optional<KavelinConfidentialClientProjection> &projection = std::nullopt) const;
    bool differsFromCached(const QString &conversationId, const KavelinConfidentialClientProjection &projection,
                           const QString &scope) const;
    void clearWorkspace(const QString &scope);

    static QString keyFor(const QString &conversationId, const QString &scope);

private:
    QHash<QString, KavelinConfidentialClientProjection> _projections;
    QHash<QString, qint64> _revisions;
};

} // namespace kavelin::privacy
