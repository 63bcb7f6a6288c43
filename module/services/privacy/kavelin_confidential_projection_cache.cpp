/*
 * Keeps the last accepted projection and read number per conversation in two maps that share one
 * key, built by keyFor(). remember() first passes a result through validateRevision(), which
 * throws on an outdated one, and only then writes. The look-ups change nothing, and
 * clearWorkspace() drops a scope's entries from both maps.
 */
#include "privacy/kavelin_confidential_projection_cache.h"

namespace kavelin::privacy {

// Both parts are trimmed and lower-cased, so spelling variants share an entry: scope "u1::W9" and
// conversation " C7" give "u1::w9::c7".
QString KavelinConfidentialProjectionCache::keyFor(const QString &conversationId, const QString &scope) {
    return scope.trimmed().toLower() + QStringLiteral("::") + conversationId.trimmed().toLower();
}

std::optional<KavelinConfidentialClientProjection>
KavelinConfidentialProjectionCache::projectionOrNull(const QString &conversationId, const QString &scope) const {
    const auto found = _projections.constFind(keyFor(conversationId, scope));
    if (found == _projections.constEnd()) return std::nullopt;
    return *found;
}

KavelinConfidentialClientProjection KavelinConfidentialProjectionCache::projectionFor(const QString &conversationId,
                                                                                    const QString &scope) const {
    if (auto cached = projectionOrNull(conversationId, scope)) return *cached;
    // The workspace is what follows the first "::", so "u1::W9" gives "W9"; a scope without the
    // separator is taken whole.
    const int separator = int(scope.indexOf(QStringLiteral("::")));
    const QString workspace = separator < 0 ? scope : scope.mid(separator + 2);
    // Nothing read yet for this conversation: an unprotected projection for the scope's workspace.
    // An empty payload here stands for "no row", not for a row without a workspace field.
    KavelinConfidentialClientProjection projection;
    const QString trimmed = workspace.trimmed();
    if (!trimmed.isEmpty()) projection.workspaceId = trimmed;
    return projection;
}

void KavelinConfidentialProjectionCache::validateRevision(
    const QString &conversationId, std::optional<qint64> revision, const QString &scope,
    const std::optional<KavelinConfidentialClientProjection> &projection) const {
    const QString key = keyFor(conversationId, scope);
    const auto stored = _revisions.constFind(key);
    // Passes when there is nothing to compare or the number is equal or newer: with 5 stored, 5
    // and 6 pass and 3 goes on to the check below.
    if (!revision || stored == _revisions.constEnd() || *revision >= *stored) return;
    if (projection) {
        // An older read that agrees on workspace id and protected flag contradicts nothing, so it
        // is let through.
        const auto cached = _projections.constFind(key);
        if (cached != _projections.constEnd() && cached->securityRevision() == projection->securityRevision()) return;
    }
    throw ConfidentialProjectionSuperseded();
}

void KavelinConfidentialProjectionCache::remember(const QString &conversationId,
                                                  const KavelinConfidentialClientProjection &projection,
                                                  std::optional<qint64> revision, const QString &scope) {
    if (conversationId.trimmed().isEmpty()) return;
    validateRevision(conversationId, revision, scope, projection);
    const QString key = keyFor(conversationId, scope);
    _projections.insert(key, projection);
    // An older read let through above leaves the higher number in place, so the stored number
    // never goes down.
    if (revision && *revision >= _revisions.value(key, 0)) _revisions.insert(key, *revision);
}

bool KavelinConfidentialProjectionCache::differsFromCached(const QString &conversationId,
                                                           const KavelinConfidentialClientProjection &projection,
                                                           const QString &scope) const {
    const auto cached = projectionOrNull(conversationId, scope);
    // Without an entry projectionFor() answers unprotected, so only a protected verdict is a
    // difference.
    if (!cached) return projection.isProtected;
    return cached->securityRevision() != projection.securityRevision();
}

void KavelinConfidentialProjectionCache::clearWorkspace(const QString &scope) {
    // The closing separator keeps "u1::w1" from also matching the keys of "u1::w10".
    const QString prefix = scope.trimmed().toLower() + QStringLiteral("::");
    _projections.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
    // A number left behind would make a later read with a lower one throw.
    _revisions.removeIf([&](const auto &it) { return it.key().startsWith(prefix); });
}

} // namespace kavelin::privacy
