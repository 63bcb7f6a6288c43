#include "chat_models/support_inbox_conversation.h"
#include "support_inbox/support_inbox_remote.h"
#include "support_inbox/support_inbox_remote_page.h"
#include "support_inbox/support_inbox_remote_profile_identity.h"
#include "support_inbox/support_sender_identity_cache.h"

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include "records_bench_support.h"

#include <benchmark/benchmark.h>
#include <cmath>

using namespace kavelin::message;

namespace {

namespace supportpagebench {

// A support-inbox page of WhatsApp rows as the window function answers them: no sender
// identity and no profile yet, so every row is looked up by both hydrations.
QByteArray pageBytes(int rows) {
    Json page = Json::array();
    for (int i = 0; i < rows; ++i) {
        const QString id = QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        page.push_back(Json{{"conv_id", id},
                            {"channel", "whatsapp"},
                            {"display_name", QStringLiteral("Client %1").arg(i)},
                            {"phone", QStringLiteral("+2376%1").arg(70000000 + i)},
                            {"external_contact_id", QStringLiteral("x-%1").arg(i)},
                            {"status", "open"},
                            {"last_message_at", QStringLiteral("2026-03-02T11:%1:00.000001Z").arg(i % 60, 2, 10, QLatin1Char('0'))},
                            {"last_text", "Bonjour, je voudrais savoir si la commande est partie"},
                            {"last_type", "text"},
                            {"unread_count", i % 3},
                            {"label_ids", Json::array({"l-1"})},
                            {"assigned_to_member_id", nullptr},
                            {"conversation_metadata", Json{{"note", "vip"}}}});
    }
    return json::dump(page);
}

// The lookup answers of the page: the profiles in slices of 40 and the sender identities in one.
QList<QByteArray> profileAnswers(int rows) {
    QList<QByteArray> answers;
    for (int offset = 0; offset < rows; offset += 40) {
        Json answer = Json::array();
        for (int i = offset; i < std::min(rows, offset + 40); ++i) {
            Json profile{{"external_contact_id", QStringLiteral("x-%1").arg(i)},
                         {"phone_norm", QStringLiteral("2376%1").arg(70000000 + i)},
                         {"computed_display_name", QStringLiteral("Client %1").arg(i)},
                         {"country_iso", "CM"}};
            if (i % 6 == 0) {
                profile["profile_kind"] = "member";
                profile["is_member_resolved"] = true;
                profile["member_display_name"] = QStringLiteral("Aïcha Bello %1").arg(i);
                profile["linked_member_id"] = QStringLiteral("9e0c5d2a-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            } else {
                profile["profile_kind"] = "unknown_whatsapp";
                profile["is_member_resolved"] = false;
                profile["unknown_contact_display_name"] = QStringLiteral("Paul %1").arg(i);
                profile["contact_age_label"] = "Contact depuis 30 jours";
            }
            answer.push_back(profile);
        }
        answers.append(json::dump(answer));
    }
    return answers;
}

QByteArray senderAnswer(int rows) {
    Json answer = Json::array();
    for (int i = 0; i < rows; ++i)
        answer.push_back(Json{{"conv_id", QStringLiteral("c0a80001-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                              {"sender_profile_code", "WA1"},
                              {"sender_display_number", "+237 6 99 00 00 01"},
                              {"sender_display_name", "Boutique Douala"},
                              {"sender_phone_number_id", "109000000000001"},
                              {"sender_waba_id", "209000000000001"}});
    return json::dump(answer);
}

} // namespace supportpagebench

} // namespace

namespace {

namespace supportpagebench {

// The page's records as the window read makes them: the page and its lookup answers read in
// place, each row read once, both identity hydrations worked out over those reads (the
// backend's waits left out), one record a row.
SupportInboxRemote::Rows pageRecords(const QByteArray &page, const QList<QByteArray> &profiles, const QByteArray &senders) {
    const json::DocumentResult pageAnswer = json::readDocument(page);
    support_inbox_page::Page read;
    // The page asked for every row it holds.
    read.rows = support_inbox_page::readRows(pageAnswer.document->root(), pageAnswer.document->root().size(),
                                             QStringLiteral("support_inbox_window_keyset_v3"));
    const support_profile_identity::ProfileCandidates candidates = support_inbox_page::collectProfileCandidates(read.rows, false);
    std::vector<json::Document> answers;
    answers.reserve(std::size_t(profiles.size()));
    for (const QByteArray &answer : profiles) answers.push_back(std::move(*json::readDocument(answer).document));
    const std::vector<json::View> found = support_profile_identity::profilesOf(answers);
    benchmark::DoNotOptimize(support_profile_identity::linkedMemberIds(found));
    support_inbox_page::applyProfileIdentities(read.rows, candidates, found, {});
    const support_sender_identity::SenderCandidates senderCandidates = support_inbox_page::collectSenderCandidates(read.rows);
    const json::DocumentResult senderAnswer = json::readDocument(senders);
    support_inbox_page::applySenderIdentities(read.rows, senderCandidates, senderAnswer.document->root(), read.recordOf);
    return SupportInboxRemote::recordsOf(read);
}

// The same through the hydrations of rows that keep their maps (the engine's cached rows): the
// page read as ordered rows, both merges written back into them, then their records.
SupportInboxRemote::Rows pageRecordsOverRowWrites(const QByteArray &page, const QList<QByteArray> &profiles,
                                                  const QByteArray &senders) {
    std::vector<Json> rows = SupportInboxRemote::extractRows(*json::parse(page));
    const support_profile_identity::ProfileCandidates candidates = support_profile_identity::collectProfileCandidates(rows, false);
    std::vector<json::Document> answers;
    answers.reserve(std::size_t(profiles.size()));
    for (const QByteArray &answer : profiles) answers.push_back(std::move(*json::readDocument(answer).document));
    const std::vector<json::View> found = support_profile_identity::profilesOf(answers);
    benchmark::DoNotOptimize(support_profile_identity::linkedMemberIds(found));
    support_profile_identity::applyProfileIdentities(rows, candidates, found, {});
    support_sender_identity::SenderCandidates senderCandidates = support_sender_identity::collectSenderCandidates(rows);
    rows = support_sender_identity::applySenderIdentities(std::move(rows), std::move(senderCandidates), *json::parse(senders));
    SupportInboxRemote::Rows records;
    records.reserve(qsizetype(rows.size()));
    for (const Json &row : rows) records.append(SupportInboxConversation::fromMap(row));
    return records;
}

} // namespace supportpagebench

} // namespace

// Per row: floor_ns parses the page and its lookup answers as plain JSON; figure_ns reads the
// same bytes, runs both identity hydrations over them (the backend's waits left out) and makes
// the records (goal: ratio at most 2). lookups_per_page: the calls a page costs.
static void supportInboxPageBesideParsing(benchmark::State &state) {
    namespace b = supportpagebench;
    const int rows = int(state.range(0));
    const QByteArray page = b::pageBytes(rows);
    const QList<QByteArray> profiles = b::profileAnswers(rows);
    const QByteArray senders = b::senderAnswer(rows);
    recordsbench::sideBySide(
        state, double(rows),
        [&] {
            benchmark::DoNotOptimize(json::parse(page));
            for (const QByteArray &answer : profiles) benchmark::DoNotOptimize(json::parse(answer));
            benchmark::DoNotOptimize(json::parse(senders));
        },
        [&] { benchmark::DoNotOptimize(b::pageRecords(page, profiles, senders)); });
    // Profile lookups of 40 contacts, one sender read, avatar reads of 80 linked members.
    const int members = (rows + 5) / 6;
    state.counters["lookups_per_page"] = double((rows + 39) / 40 + 1 + (members + 79) / 80);
}
BENCHMARK(supportInboxPageBesideParsing)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same beside the document reader alone over the same bytes (the reader the records use).
static void supportInboxPageBesideDocumentReading(benchmark::State &state) {
    namespace b = supportpagebench;
    const int rows = int(state.range(0));
    const QByteArray page = b::pageBytes(rows);
    const QList<QByteArray> profiles = b::profileAnswers(rows);
    const QByteArray senders = b::senderAnswer(rows);
    recordsbench::sideBySide(
        state, double(rows),
        [&] {
            benchmark::DoNotOptimize(json::readDocument(page));
            for (const QByteArray &answer : profiles) benchmark::DoNotOptimize(json::readDocument(answer));
            benchmark::DoNotOptimize(json::readDocument(senders));
        },
        [&] { benchmark::DoNotOptimize(b::pageRecords(page, profiles, senders)); });
    std::vector<QByteArray> answers{page, senders};
    answers.insert(answers.end(), profiles.begin(), profiles.end());
    recordsbench::reportTextsReference(state, double(rows), answers);
}
BENCHMARK(supportInboxPageBesideDocumentReading)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);

// The hydrations of rows that keep their maps over the same page, beside the same floor.
static void supportInboxPageOverRowWritesBesideParsing(benchmark::State &state) {
    namespace b = supportpagebench;
    const int rows = int(state.range(0));
    const QByteArray page = b::pageBytes(rows);
    const QList<QByteArray> profiles = b::profileAnswers(rows);
    const QByteArray senders = b::senderAnswer(rows);
    recordsbench::sideBySide(
        state, double(rows),
        [&] {
            benchmark::DoNotOptimize(json::parse(page));
            for (const QByteArray &answer : profiles) benchmark::DoNotOptimize(json::parse(answer));
            benchmark::DoNotOptimize(json::parse(senders));
        },
        [&] { benchmark::DoNotOptimize(b::pageRecordsOverRowWrites(page, profiles, senders)); });
}
BENCHMARK(supportInboxPageOverRowWritesBesideParsing)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
