#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The customer's profile identity on support rows: the backend's profile of each external
// contact (computed, member and unknown-contact names, age label, kind, resolved member, linked
// member and its avatar) copied into the rows that lack it, and the row's visible name replaced
// when the profile names the contact better.
namespace support_profile_identity {

bool isProfileIdentityChannel(const QString &channel);
std::optional<QString> lookupPhoneNorm(const Json &row);
int profileIdentityRank(json::View profile);
bool needsProfileIdentityHydration(const Json &row);
// Consecutive slices of at most `size` items.
QList<QStringList> chunks(const QStringList &items, int size);

// The rows a pass looks up (by index), with their distinct contact ids and phones in order of
// first appearance.
struct ProfileCandidates {
    std::vector<std::size_t> rows;
    // Each candidate row's external id and phone key as collected (beside `rows`), so that the
    // profiles are matched without reading the rows again.
    std::vector<std::optional<QString>> rowIds, rowPhones;
    QStringList externalContactIds;
    QStringList phoneNorms;

    // Row `index` with its keys; each id and phone is looked up once.
    void add(std::size_t index, const std::optional<QString> &id, const std::optional<QString> &phone);
    // Room for `count` candidate rows.
    void reserve(std::size_t count);

private:
    QSet<QString> _seenIds, _seenPhones;
};

// The profiles of one lookup by external contact id and by phone key, the best ranked kept per key.
// Each profile's members are read once, into the texts its rank, its keys and every merge of it
// read.
class ProfileMatches {
public:
    // One profile of the answers: the clean texts of the members a merge takes.
    struct Profile {
        json::View value;
        int rank = 0;
        std::optional<QString> computedDisplayName, memberDisplayName, unknownContactDisplayName, contactAgeLabel,
            profileKind, phoneE164, phoneNorm, countryIso, linkedMemberId, externalContactId;
        json::View isMemberResolved;
    };

    explicit ProfileMatches(const std::vector<json::View> &profiles);
    // One profile read: its members sorted into slots in one pass, each text made once, and its
    // rank (profileIdentityRank) worked out over them.
    static Profile read(json::View profile);
    // A row's profile: the one of its id, or the one of its phone when that ranks strictly higher.
    const Profile *of(const std::optional<QString> &id, const std::optional<QString> &phone) const;

private:
    std::vector<Profile> _profiles;
    QHash<QString, std::size_t> _byId, _byPhone; // into _profiles
};
ProfileCandidates collectProfileCandidates(const std::vector<Json> &rows, bool force);
// The best profile of each candidate (by id, or by phone when it ranks strictly higher) merged
// into its row, written back into `rows` (ordered rows their holder keeps); the linked members'
// avatars come from `avatars`.
void applyProfileIdentities(std::vector<Json> &rows, const ProfileCandidates &candidates,
                            const std::vector<json::View> &profiles, const QHash<QString, QString> &avatars);
// The linked member ids of the profiles, in order.
QStringList linkedMemberIds(const std::vector<json::View> &profiles);

struct HydrationStats {
    int lookupCalls = 0;
    int avatarCalls = 0;
};

// The profile look-ups of the candidates' ids and phones, 40 of each per call (8 s each), in
// order; throws the first failure.
Task<std::vector<json::Document>> lookupProfiles(supabase::SupabaseClient *client, ProfileCandidates candidates,
                                                 HydrationStats *stats = nullptr);
// The profiles (maps) of the look-up answers, views into them.
std::vector<json::View> profilesOf(const std::vector<json::Document> &answers);
// A failed pass: its sanitised text, logged once per composition root.
void logHydrationFailure(std::exception_ptr error);

// Avatar URL by member id; ids that are not UUIDs are left out; never throws.
Task<QHash<QString, QString>> fetchMemberAvatarUrls(supabase::SupabaseClient *client, QStringList memberIds,
                                                    HydrationStats *stats = nullptr);

} // namespace support_profile_identity

} // namespace kavelin::message
