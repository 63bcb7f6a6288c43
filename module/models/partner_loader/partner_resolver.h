#pragma once

#include "partner_loader/partner_data.h"
#include "runtime/async/task.h"
#include "supabase/answer.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The billing and support facts one source gives about a partner.
struct PartnerBillingFacts {
    std::optional<QString> billRef, supportBillRef, memberId, status, productLabel;
    std::optional<Instant> memberSince, invoiceDate;
};

// Resolves the partner of one conversation from the backend: the conversation and its
// support-inbox row, then the external contact and its profile, the member, and the billing
// facts. Every read is bounded by 4 s and a failed or timed-out read counts as no answer, so
// fetch() never fails. Reads are the client's typed filters; the backend's row security keeps
// another workspace's conversation out.
class PartnerResolver final {
public:
    // `today` gives the calendar date the remaining support time counts from (the screen's
    // clock in the workspace's zone).
    PartnerResolver(supabase::SupabaseClient *client, std::function<QDate()> today);

    Task<PartnerData> fetch(QString conversationId);

    // The reads, one by one.
    Task<PartnerConversationInfo> loadConversation(QString conversationId);
    // The workspace the conversation belongs to; none when the read gives none.
    Task<std::optional<QString>> fetchConversationWorkspaceId(QString conversationId);
    Task<std::optional<PartnerSupportSummary>> fetchSupportSummary(QString conversationId);
    Task<std::optional<PartnerData>> fetchExternalContact(std::optional<QString> externalContactId);
    Task<std::optional<PartnerData>> fetchMember(QString memberId);
    Task<std::optional<QString>> fetchOwnerDisplayName(QString memberId);
    Task<PartnerBillingFacts> fetchMemberMetaById(QString memberId);
    Task<PartnerBillingFacts> fetchMemberMetaByBill(QString billRef);
    Task<PartnerBillingFacts> fetchExternalContactMeta(QString externalContactId);
    Task<PartnerBillingFacts> fetchSupportInvoice(QString phone);

    // The choice among the summary and the external contact, and the completion.
    Task<std::optional<PartnerData>> resolveSupportPartner(PartnerConversationInfo info,
                                                           std::optional<PartnerSupportSummary> summary);
    static PartnerData mergeExternalMemberDecorators(const PartnerData &base, const PartnerData &external);
    Task<PartnerData> enrichPartner(PartnerData partner, PartnerConversationInfo info,
                                    std::optional<PartnerSupportSummary> summary);

    static constexpr qint64 kReadTimeoutMicros = 4'000'000;

private:
    // One row read in place (its `value`), none on a failure or without a row.
    Task<std::optional<supabase::Answer>> selectOne(QString schema, QString table, QString columns, QString column,
                                                    Json value, std::optional<QString> orderBy = std::nullopt);
    Task<std::optional<supabase::Answer>> callRow(QString schema, QString function, Json params);

    // Watched: a resolution still under way when the client goes reads nothing more.
    QPointer<supabase::SupabaseClient> _client;
    std::function<QDate()> _today;
};

} // namespace kavelin::message
