#pragma once

#include "pricing/galbern_country.h"
#include "inbox_screen/kavelin_workspace_schema_rpc.h"
#include "country_sequence/country_automation_service.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_actions {
class KavelinWorkspaceActionTransport;
}

namespace kavelin::mature_workspace {

using message::CountryAutomationOutcome;
using message::CountryAutomationSuggestions;

// The country sequence of the workspace composer for one conversation: the countries offered,
// and a run that asks the backend to send the sequence itself on WhatsApp, else sends its items
// one by one through the composer's own send, re-checking between every step that the
// conversation, the workspace and the empty draft are still the ones the agent started from.
class KavelinMatureCountryActions final {
public:
    struct Dependencies {
        QString workspaceId;
        QString conversationId;
        QString channel;
        // The database functions of the default schema (the robot's status, the manual request).
        std::shared_ptr<workspace_actions::KavelinWorkspaceActionTransport> transport;
        KavelinWorkspaceSchemaRpc schemaRpc; // the workspace's quick actions (schema "chat")
        std::function<Task<bool>()> composeGuard;
        // The composer's send: true when the message went into the outbox.
        std::function<Task<bool>(QString text, QString type, QList<Json> media)> send;
        std::function<bool()> inScope;  // the composer still shows this conversation, enabled
        std::function<bool()> hasDraft; // a text or attachments are waiting (true once it is gone)
        bool supportsMedia = true;
        supabase::SupabaseClient *backend = nullptr; // none: the process's client
    };

    explicit KavelinMatureCountryActions(Dependencies dependencies);

    const QString &conversationId() const { return _d.conversationId; }
    Task<CountryAutomationSuggestions> loadCountries();
    // Never throws: every failure comes back as an outcome with its French message.
    Task<CountryAutomationOutcome> run(galbern::GalbernCountry country);

    // The media map of one sequence item; throws CountryAutomationException without a path.
    static Json kavelinCountrySequenceMedia(const message::AutomationAsset &asset, const QString &kind,
                                            const QString &manifestVersion);
    // The scopes with a sequence running, for the whole application.
    static bool isRunning(const QString &channel, const QString &conversationId, const QString &workspaceId);

private:
    struct Counts {
        int videos = 0, audios = 0, texts = 0, proofs = 0;
        int total() const { return videos + audios + texts + proofs; }
    };
    Task<QSet<QString>> allowedActions();
    Task<std::shared_ptr<message::CountryAutomationService>> service();
    Task<std::optional<QString>> robotDenial();
    Task<std::optional<CountryAutomationOutcome>> requestManualSequence(const galbern::GalbernCountry &country);
    Task<CountryAutomationOutcome> runSteps(galbern::GalbernCountry country, Counts *counts);
    bool changed() const;
    static CountryAutomationOutcome failure(const QString &message, const Counts &counts);
    bool isWhatsapp() const;

    Dependencies _d;
    std::optional<SharedCompletion<std::shared_ptr<message::CountryAutomationService>>> _service;
};

} // namespace kavelin::mature_workspace
