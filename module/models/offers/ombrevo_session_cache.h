#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace kavelin::ombrevo {

struct OmbrevoCachedPreview {
    QString revision;
    Json preview = Json::object();
};

// What the client holds for one (server, user, workspace, conversation): the last settings and
// catalogue with their revisions, and the previews by request, least recently used first.
struct OmbrevoCacheContext {
    static constexpr int kMaxPreviews = 32;

    std::optional<QString> settingsRevision;
    std::optional<QString> catalogRevision;
    std::optional<Json> settings;
    std::optional<Json> catalog;
    QList<std::pair<QString, OmbrevoCachedPreview>> previews;

    // The cached preview of `request`, made the most recent.
    std::optional<OmbrevoCachedPreview> preview(const Json &request);
    void putPreview(const Json &request, OmbrevoCachedPreview cached);
};

// The request's top-level keys in text order, JSON-encoded (nested maps keep their order).
QString ombrevoRequestKey(const Json &request);

// The process's offer contexts, least recently used first; emptied on sign-in, sign-out or a
// change of user (`generation` counts the clears, so answers of an older cache are refused).
class OmbrevoSessionCache final {
public:
    static constexpr int kMaxContexts = 8;

    static OmbrevoSessionCache &shared();

    // The context of the key, created when missing, made the most recent; the oldest beyond
    // eight are evicted. The reference holds until the next call.
    OmbrevoCacheContext &context(const QString &restEndpoint, const std::optional<QString> &userId,
                                 const std::optional<QString> &workspaceId, const std::optional<QString> &conversationId);
    void clear();
    int generation() const { return _generation; }
    int size() const { return int(_contexts.size()); }
    // The keys, least recently used first.
    QStringList keys() const;

    static QString contextKey(const QString &restEndpoint, const std::optional<QString> &userId,
                              const std::optional<QString> &workspaceId, const std::optional<QString> &conversationId);

private:
    QList<std::pair<QString, OmbrevoCacheContext>> _contexts;
    int _generation = 0;
};

} // namespace kavelin::ombrevo
