#pragma once

#include "runtime/json/json_list_bound.h"
#include "pricing/galbern_country.h"
#include "offers/ombrevo_records.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/supabase_client.h"

#include <QPointer>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class Clock;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::ombrevo {

inline constexpr qint64 kOmbrevoCallTimeoutMicros = 15'000'000;     // every offer RPC
// No bound is given for a preview's message lines: far more than a message holds, and few enough
// that a flooding answer's lines stay a few MiB.
inline constexpr int kOmbrevoPreviewMaxLines = 1000;
inline constexpr qint64 kOmbrevoRefreshTimeoutMicros = 10'000'000;  // the session refresh before a cache read
inline constexpr qint64 kOmbrevoCountriesTimeoutMicros = 12'000'000; // the pricing product's countries

// Who a preference write belongs to: the server, the user, and the workspace (or the
// conversation while its workspace is not known yet).
struct OmbrevoPreferenceIdentity {
    QString restEndpoint;
    QString ownerUserId;
    QString scope;
    bool operator==(const OmbrevoPreferenceIdentity &) const = default;
    QString key() const;
};

// The offer composer's one gateway to the backend, bound to one conversation and its workspace
// (none for the owner page). Every call goes through `rpcOmbrevoPublic`: the conversation's
// commerce check, the user binding of identity-sensitive calls, a time-out, and backend failures
// turned into fixed texts (`rpcOmbrevoSafeException`). Bootstrap and previews go through the
// process's session cache, revalidated by revision; identical previews in flight share one call.
class OmbrevoRepository final : public std::enable_shared_from_this<OmbrevoRepository> {
public:
    // Made shared: its calls keep it alive until they end.
    OmbrevoRepository(supabase::SupabaseClient *client, Clock &clock, std::optional<QString> conversationId = std::nullopt);

    const std::optional<QString> &conversationId() const { return _conversationId; }
    const std::optional<QString> &workspaceId() const { return _workspaceId; }
    const std::optional<QString> &ownerUserId() const { return _ownerUserId; }
    const QString &restEndpoint() const { return _restEndpoint; }
    supabase::SupabaseClient *client() const { return _client; }
    Clock &clock() const { return _clock; }

    // The RPC client: a call bound to the preference owner (saving preferences only) or to the
    // read owner (the cached reads) carries that user's session and is refused for another.
    // With `bounds`, the answer comes through the business reading road: its long lists are
    // never read, and its value is made on a worker thread.
    Task<Json> rpcOmbrevoPublic(QString name, Json params = Json::object(), std::optional<QString> expectedPreferenceOwnerId = std::nullopt,
                                std::optional<QString> expectedReadOwnerId = std::nullopt, std::vector<json::ListBound> bounds = {});
    std::optional<QString> currentPreferenceUserId() const;
    std::optional<QString> currentPreferenceAccessToken() const;
    bool currentPreferenceSessionExpired() const;
    // The conversation's commerce context must offer "ombrevo"; binds the repository to it.
    Task<void> validateComposerWorkspace(std::optional<QString> conversationId);

    // The owner reads and writes, and the snapshots.
    Task<OmbrevoComposerSettings> loadComposerSettings();
    Task<OmbrevoCatalog> loadCatalogTargets();
    Task<void> savePreferences(Json options, std::optional<QString> conversationId);
    Task<QString> createOfferSnapshot(QString conversationId, bool isAutomation, Json previewPayload);
    Task<QList<OmbrevoSnapshot>> listSnapshots(QString conversationId, int limit);
    Task<Json> loadOwnerSettings();
    Task<Json> loadRelanceSettings();
    Task<Json> saveRelanceSettings(Json payload);
    Task<QList<double>> loadPriceLadder(OmbrevoTargetKind kind);
    Task<qint64> savePriceLadder(QList<double> prices, OmbrevoTargetKind kind);
    struct TextVariant {
        QString variantKey;
        QString templateText;
        QString locale;
        QString audience;
        QString channel;
        std::optional<QString> detailMode;
        std::optional<QString> personaCode;
        std::optional<QString> styleMode;
        std::optional<QString> genderMode;
        std::optional<qint64> trancheCount;
        std::optional<bool> hasAdvance;
        Json metadata = Json::object();
        bool isActive = true;
    };
    Task<Json> saveTextVariant(TextVariant variant);
    // Throws "Ombrevo account changed" unless the user who made the repository is signed in.
    OmbrevoPreferenceIdentity preferenceIdentity() const;

    // Through the session cache.
    Task<OmbrevoBootstrap> loadBootstrap(std::optional<QString> conversationId);
    Task<OmbrevoPreview> cachedCountryPreview(Json request);

    // The pricing product's countries an offer may use, and the country preview entry.
    Task<QList<galbern::GalbernCountry>> loadGalbernCountries();
    Task<OmbrevoPreview> previewCountryOffer(Json request) { return cachedCountryPreview(std::move(request)); }

private:
    Task<OmbrevoPreview> loadPreview(Json request);
    QString owner() const; // the signed-in user, else "Ombrevo account changed"
    void check(const QString &owner, int generation) const;
    QString preferenceToken(const QString &owner) const;
    void bindSessionCache();

    // Watched: a call still under way when its client ends reads no freed client.
    QPointer<supabase::SupabaseClient> _client;
    Clock &_clock;
    std::optional<QString> _conversationId;
    std::optional<QString> _workspaceId;
    QHash<QString, SharedCompletion<OmbrevoPreview>> _previewFutures; // previews in flight, by in-flight key
    std::optional<QString> _ownerUserId;
    QString _restEndpoint;
};

} // namespace kavelin::ombrevo
