#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <functional>

namespace kavelin::cache {
class CacheStore;
}

namespace kavelin::message {

// The personal inbox's last list, per actor, source and channel: a manifest of the ordered ids
// and one entry per row, each kept 30 days, so that the next sync paints at once. It lives in
// the store its engine hands it (in memory): nothing reaches disk. Both operations swallow every
// error (a persist keeps what it wrote, a restore answers nothing).
class PersonalInboxConversationCache final {
public:
    static inline const QString kNamespace = QStringLiteral("inbox_list_personal");
    static constexpr qint64 kExpiryMicros = 2'592'000LL * 1'000'000LL; // 30 days
    static constexpr int kSchemaVersion = 1;

    // `actorKey` none: the stable actor key of the signed-in user.
    PersonalInboxConversationCache(cache::CacheStore &store, Clock &clock, std::function<QString()> actorKey = {});

    // Rows sorted in list order, each written, then the manifest; no rows: nothing is written.
    Task<void> persist(QString channel, QList<InboxConversationLocal> rows, QString source);
    // The first `limit` ids of the manifest that still have a row, in list order.
    Task<QList<InboxConversationLocal>> restore(QString channel, int limit, QString source);

    // Trimmed, lower-cased; blank, "member" and "support" are "members", "visitor(s)" "webvisitor".
    static QString normalizeChannel(const QString &channel);
    QString baseKey(const QString &channel, const QString &source) const;
    QString manifestKey(const QString &channel, const QString &source) const;
    QString rowKey(const QString &channel, const QString &source, const QString &conversationId) const;
    static Json conversationToMap(const InboxConversationLocal &row);

private:
    cache::CacheStore &_store;
    Clock &_clock;
    std::function<QString()> _actorKey;
};

} // namespace kavelin::message
