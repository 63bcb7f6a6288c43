#pragma once

#include "pricing/galbern_country.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include "supabase/supabase_client.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The backend's commerce view of one conversation: the tools configured for its workspace, the
// country detected for it and the countries offered.
struct KavelinCommerceContext {
    QString workspaceId;
    QString conversationId;
    std::optional<QString> detectedIso2;
    QSet<QString> actions;
    QList<galbern::GalbernCountry> countries;

    // Throws CountryTypeError for a reply that is no object or lacks a required text.
    static KavelinCommerceContext fromMap(json::View reply);
    // Throws "Cet outil doit être configuré pour cette workspace." unless `action` is enabled.
    void require(const QString &action) const;
};

// Reads the commerce context and the payloads of one conversation for the user signed in when
// it was made; the conversation's workspace is pinned by the first successful load.
class KavelinCommerceClient final {
public:
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;

    KavelinCommerceClient(supabase::SupabaseClient *client, QString conversationId);

    const QString &conversationId() const { return _conversationId; }
    const std::optional<QString> &pinnedWorkspaceId() const { return _workspaceId; }
    bool actorIsCurrent() const;
    void checkCurrent() const; // "Le compte actif a changé."

    Task<KavelinCommerceContext> load();
    // The payload object of `action` for the country, read in place; checked to be of the
    // loaded workspace and of that country.
    Task<supabase::Answer> payload(QString action, QString countryIso2);

private:
    std::optional<QString> signedInUserId() const;

    // Watched, not owned: an answer that arrives after the client ended finds no signed-in user
    // (the account is no longer current) instead of a freed client.
    QPointer<supabase::SupabaseClient> _client;
    QString _conversationId;
    std::optional<QString> _userId;
    std::optional<QString> _workspaceId;
};

} // namespace kavelin::message
