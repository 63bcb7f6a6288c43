/*
 * Answers four functions about mismatches between conversations and invoices from one in-memory
 * table, which it seeds at installation out of the existing conversations. Each handler reads the
 * workspace from the body and passes it through the same gate, which applies the hang and refusal
 * switches and the agent check before a row is read. The switches are properties of the server,
 * looked up at each request, so they can be flipped while it runs. Reporting an issue as presented
 * is the only request that writes, and it does so once per issue. Times come from the server's
 * clock, for the seeds as well as for the answers.
 */
#include "standin/rpc/reconciliation_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/row_values.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include <QCryptographicHash>
#include <QSet>
#include <QVariant>

namespace standin {
namespace reconciliation_rpcs_detail {

const QString kChat = QStringLiteral("chat");
const QString kTable = QStringLiteral("invoice_phone_issues");
const char *const kRefusedProperty = "kavelin.reconciliationRefused";
const char *const kCurrentFailingProperty = "kavelin.reconciliationCurrentFailing";
const char *const kHangingProperty = "kavelin.reconciliationHanging";

// A property that was never set reads as an invalid QVariant, which toBool() turns into false, so
// the switches start off.
bool flag(const StandinServer &server, const char *property) { return server.property(property).toBool(); }

// Two empty ids don't match. Otherwise a request without a workspace or conversation would pair up
// with rows that lack one.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Hands out a reference, not a copy, with a static empty vector standing for an absent table. Copy
// a row before changing the table, as presented() does, rather than holding on to the reference.
const std::vector<Json> &rowsOf(StandinServer &server, const QString &table) {
    static const std::vector<Json> none;
    if (!server.tables().has(kChat, table)) return none;
    return server.tables().view(kChat, table);
}

// One agent row has to link the token's subject to this very workspace and be active; being an
// agent elsewhere doesn't count. A token without a subject matches no row, because sameId()
// rejects empty ids.
bool isAgentOf(StandinServer &server, const Request &request, const QString &workspace) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return false;
    const QString user = rows::columnText(claims, "sub");
    for (const Json &agent : rowsOf(server, QStringLiteral("agents")))
        if (sameId(rows::columnText(agent, "user_id"), user) && sameId(rows::columnText(agent, "workspace_id"), workspace) &&
            rows::activeFlag(agent, "active"))
            return true;
    return false;
}

// Lets strings through and turns anything else, a number included, into null, so these answer
// fields are text or null and nothing more.
Json nullableText(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_string() ? value : Json();
}

// server_now travels along so that a reader can work out an issue's age from two times of the same
// clock, without its own. The author object is present even when its three fields are null.
Json accountabilityOf(const Json &row, Instant now) {
    return Json{{"server_now", now.toIsoUtcMicros().toStdString()},
                {"observation", json::member(row, "observation")},
                {"first_presented_at", nullableText(row, "first_presented_at")},
                {"author_presented_at", nullableText(row, "author_presented_at")},
                {"episode_id", nullableText(row, "episode_id")},
                {"author", Json{{"label", nullableText(row, "author_label")},
                                {"code", nullableText(row, "author_code")},
                                {"status", nullableText(row, "author_status")}}}};
}

Json issueOf(const Json &row, Instant now) {
    return Json{{"conversation_id", json::member(row, "conversation_id")},
                {"contact_key", json::member(row, "contact_key")},
                {"state", json::member(row, "state")},
                {"conversation_phone", nullableText(row, "conversation_phone")},
                {"bill_ref", nullableText(row, "bill_ref")},
                {"invoice_phone", nullableText(row, "invoice_phone")},
                {"invoice_call", nullableText(row, "invoice_call")},
                {"accountability", accountabilityOf(row, now)}};
}

// The refusal and hang switches, then the caller's right on the workspace.
std::optional<Response> gate(StandinServer &server, const Request &request, const QString &workspace) {
    // Tested before the rights, so while it is set even a caller without a valid token is held
    // rather than refused.
    if (flag(server, kHangingProperty)) return Response::held();
    // The switch and a real lack of rights give the same answer, so a client goes through one path
    // for both.
    if (flag(server, kRefusedProperty) || !isAgentOf(server, request, workspace))
        return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied for workspace"));
    return std::nullopt;
}

Response recent(StandinServer &server, const Request &request) {
    // A body that doesn't parse becomes an empty object; the workspace is then empty and gate()
    // refuses it, so there is no separate 400.
    const Json params = request.json().value_or(Json::object());
    const QString workspace = rows::columnText(params, "p_workspace_id");
    if (auto refused = gate(server, request, workspace)) return *refused;
    const QString after = rows::columnText(params, "p_after_id");
    const Instant now = server.clock().now();
    Json issues = Json::array();
    // Without a cursor the page starts at the first row. With one, rows are skipped up to and
    // including the row of that id, and a cursor that matches no row of the workspace gives an
    // empty page and a null next_cursor.
    bool passed = after.isEmpty();
    QString last;
    bool more = false;
    for (const Json &row : rowsOf(server, kTable)) {
        if (!sameId(rows::columnText(row, "workspace_id"), workspace)) continue;
        if (!passed) {
            passed = rows::columnText(row, "id") == after;
            continue;
        }
        // Tested only when a further row of the workspace turns up. Exactly kPageSize rows
        // therefore end with a null cursor, and one row more gives the id of the last row sent, so
        // a client never fetches an empty last page by following it.
        if (int(issues.size()) == reconciliation_rpcs::kPageSize) {
            more = true;
            break;
        }
        issues.push_back(issueOf(row, now));
        last = rows::columnText(row, "id");
    }
    return Response::json(Json{{"issues", issues}, {"next_cursor", more ? Json(last.toStdString()) : Json()}});
}

Response current(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    const QString workspace = rows::columnText(params, "p_workspace_id");
    if (auto refused = gate(server, request, workspace)) return *refused;
    // Comes after gate(), so the 500 reaches only callers who would have been answered; the others
    // still get their 403.
    if (flag(server, kCurrentFailingProperty))
        return Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("invoice records unavailable"));
    const QString conversation = rows::columnText(params, "p_conversation_id");
    // Stays null when the conversation has no issue, which is a normal answer and not an error.
    Json issue;
    for (const Json &row : rowsOf(server, kTable))
        if (sameId(rows::columnText(row, "workspace_id"), workspace) && sameId(rows::columnText(row, "conversation_id"), conversation)) {
            issue = issueOf(row, server.clock().now());
            break;
        }
    return Response::json(Json{{"conversation_id", conversation.toStdString()}, {"issue", issue}});
}

// Records that the team has seen an issue. The first call stamps the time and later ones return
// that same time, so a client can repeat the call without resetting the issue's age.
Response presented(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    const QString workspace = rows::columnText(params, "p_workspace_id");
    if (auto refused = gate(server, request, workspace)) return *refused;
    const QString conversation = rows::columnText(params, "p_conversation_id");
    const QString observation = rows::columnText(params, "p_observation");
    const Instant now = server.clock().now();
    // The observation has to equal the stored one exactly, so a report about an earlier
    // observation of the conversation is not accepted. The same condition picks the row to read
    // and the row to update.
    const auto matches = [&](const Json &row) {
        return sameId(rows::columnText(row, "workspace_id"), workspace) &&
               sameId(rows::columnText(row, "conversation_id"), conversation) &&
               rows::columnText(row, "observation") == observation;
    };
    std::optional<Json> issue;
    for (const Json &row : rowsOf(server, kTable))
        if (matches(row)) issue = row;
    // Nothing is written in this case; the client learns it from accepted false, not from an error
    // status.
    if (!issue) return Response::json(Json{{"accepted", false}, {"accountability", nullptr}});
    if (!json::member(*issue, "first_presented_at").is_string()) {
        const Json changed = server.updateRows(kTable, matches, Json{{"first_presented_at", now.toIsoUtcMicros().toStdString()}}, kChat);
        // Takes the updated row, so the answer already carries the time just written; the copy
        // read above still has it null.
        if (changed.is_array() && !changed.empty()) issue = changed.front();
    }
    return Response::json(Json{{"accepted", true}, {"accountability", accountabilityOf(*issue, now)}});
}

Response qvtr(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    const QString workspace = rows::columnText(params, "p_workspace_id");
    if (auto refused = gate(server, request, workspace)) return *refused;
    const Json &ids = json::member(params, "p_conversation_ids");
    // Counts the ids as sent, before duplicates fall together: 100 pass, and 101 are refused even
    // if they are all the same. A missing or non-array value gets the same 400.
    if (!ids.is_array() || ids.size() > 100)
        return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("p_conversation_ids: at most 100 ids"));
    // Lower case on both sides makes the match ignore case, as sameId() does for the workspace.
    QSet<QString> asked;
    for (const Json &id : ids) asked.insert(rows::textOf(id).toLower());
    Json answer = Json::array();
    // The answer follows the table's order, not that of the ids asked, and a conversation without
    // an issue is left out. Clients have to match on conversation_id, not on position.
    for (const Json &row : rowsOf(server, kTable)) {
        if (!sameId(rows::columnText(row, "workspace_id"), workspace)) continue;
        if (!asked.contains(rows::columnText(row, "conversation_id").toLower())) continue;
        // The fields of issueOf() with evidence_source in place of the accountability block, so
        // this answer depends on no clock.
        answer.push_back(Json{{"conversation_id", json::member(row, "conversation_id")},
                              {"contact_key", json::member(row, "contact_key")},
                              {"state", json::member(row, "state")},
                              {"conversation_phone", nullableText(row, "conversation_phone")},
                              {"bill_ref", nullableText(row, "bill_ref")},
                              {"invoice_phone", nullableText(row, "invoice_phone")},
                              {"invoice_call", nullableText(row, "invoice_call")},
                              {"evidence_source", nullableText(row, "evidence_source")}});
    }
    return Response::json(answer);
}

// Hashes "conversation:episode" into 32 hex digits, so the same conversation and episode give the
// same observation on each run, and another episode gives a different one.
QString observationFor(const QString &conversation, int episode) {
    return QString::fromLatin1(
        QCryptographicHash::hash((conversation + QLatin1Char(':') + QString::number(episode)).toUtf8(), QCryptographicHash::Md5).toHex());
}

// One seeded issue: its state, the two WhatsApp numbers, the invoice, its call number, how long
// ago it was first shown to the team (none: not yet) and its author.
struct SeedIssue {
    const char *state;
    const char *invoicePhone; // "=": the conversation's number; "~N": it with its N-th last digit changed; "": none
    const char *billRef;
    const char *call;
    // Counted back from the moment of seeding, so an issue's age grows as the server's clock moves
    // on.
    int firstShownMinutesAgo; // -1: never shown
    const char *authorLabel;
    const char *authorStatus;
};

// The invoice's number as a seed names it, from the conversation's.
QString invoicePhoneFor(const QString &phone, const QString &rule) {
    if (rule == QLatin1String("=")) return phone;
    // Anything without "~" is taken as the number itself, which covers both a written-out number
    // and the empty string for none.
    if (!rule.startsWith(QLatin1Char('~'))) return rule;
    QString changed = phone;
    // Counts characters from the end, 1 being the last. For +237677001122, "~1" changes the final
    // 2 and gives +237677001123, and "~5" gives +237677011122; a 9 wraps to 0. If that place holds
    // no digit, or is the first character, the number stays as it is.
    const qsizetype at = changed.size() - rule.mid(1).toInt();
    if (at > 0 && changed[at].isDigit()) changed[at] = QChar(u'0' + (changed[at].digitValue() + 1) % 10);
    return changed;
}

void seedIssues(StandinServer &server) {
    TableSpec spec;
    // Declaring the columns gives the table its shape even when no conversation qualifies below
    // and it stays empty.
    for (const char *column : {"id", "workspace_id", "conversation_id", "contact_key", "state", "conversation_phone", "bill_ref",
                               "invoice_phone", "invoice_call", "evidence_source", "observation", "episode_id",
                               "first_presented_at", "author_presented_at", "author_label", "author_code", "author_status"})
        spec.columns.append(ColumnSpec::plain(QString::fromLatin1(column)));
    server.declareTable(kTable, spec, kChat);

    // Handed out in this order to the conversations that qualify, so the entry a conversation gets
    // depends on its place in the table. With fewer conversations than entries, the last entries
    // go unused.
    static const SeedIssue seeds[] = {
        {"phone_mismatch", "~1", "FAC-2026-0412", "07 22 45 18 90", 239, "Awa Ndiaye", "mapped"},
        {"invoice_phone_missing", "", "FAC-2026-0419", "", 20, "Paul Mbarga", "ambiguous"},
        {"invoice_ambiguous", "+237 6 77 00 11 22", "FAC-2026-0421", "05 11 22 33 44", 600, "", "unknown"},
        {"invoice_missing", "=", "FAC-2026-0425", "", -1, "Awa Ndiaye", "mapped"},
        {"contact_unregistered", "=", "FAC-2026-0431", "22 45 18 90", 45, "Awa Ndiaye", "mapped"},
        {"phone_mismatch", "=", "FAC-2026-0433", "01 45 67 89 10", 30, "Paul Mbarga", "mapped"},
        {"phone_mismatch", "~5", "FAC-2026-0437", "45 67 89 10", 5, "Awa Ndiaye", "mapped"},
        {"invoice_phone_missing", "", "", "", 90, "", "unknown"},
        {"unmatched", "", "", "", -1, "", "unknown"},
    };
    const Instant now = server.clock().now();
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    Json rows = Json::array();
    int index = 0;
    for (const Json &conversation : rowsOf(server, QStringLiteral("conversations"))) {
        if (index == int(std::size(seeds))) break;
        // Skipped conversations don't use up an entry, since index moves only once a row is added.
        if (!sameId(rows::columnText(conversation, "workspace_id"), douala)) continue;
        if (rows::columnText(conversation, "channel") != QLatin1String("whatsapp")) continue;
        const QString phone = rows::columnText(conversation, "contact_phone");
        if (phone.isEmpty()) continue;
        const SeedIssue &seed = seeds[index];
        const QString id = rows::columnText(conversation, "id");
        const QString invoicePhone = invoicePhoneFor(phone, QString::fromUtf8(seed.invoicePhone));
        // Ids are padded to three digits, "issue-001" for the first. Empty seed texts are stored
        // as null, and the evidence source and author code are filled only along with the invoice
        // reference and the author's label. The minutes are widened to qint64 before the
        // multiplication: 239 minutes are 14,340,000,000 microseconds, beyond a 32-bit int.
        Json row{{"id", QStringLiteral("issue-%1").arg(index + 1, 3, 10, QLatin1Char('0')).toStdString()},
                 {"workspace_id", douala.toStdString()},
                 {"conversation_id", id.toStdString()},
                 {"contact_key", (QStringLiteral("wa:") + phone).toStdString()},
                 {"state", seed.state},
                 {"conversation_phone", phone.toStdString()},
                 {"bill_ref", *seed.billRef ? Json(seed.billRef) : Json()},
                 {"invoice_phone", invoicePhone.isEmpty() ? Json() : Json(invoicePhone.toStdString())},
                 {"invoice_call", *seed.call ? Json(seed.call) : Json()},
                 {"evidence_source", *seed.billRef ? Json("bill_ref_message") : Json()},
                 {"observation", observationFor(id, 1).toStdString()},
                 {"episode_id", (QStringLiteral("episode-") + id.left(8)).toStdString()},
                 {"first_presented_at", seed.firstShownMinutesAgo < 0
                                            ? Json()
                                            : Json(now.plusMicros(-qint64(seed.firstShownMinutesAgo) * 60'000'000).toIsoUtcMicros().toStdString())},
                 {"author_presented_at", Json()},
                 {"author_label", *seed.authorLabel ? Json(seed.authorLabel) : Json()},
                 {"author_code", *seed.authorLabel ? Json("AG-01") : Json()},
                 {"author_status", seed.authorStatus}};
        rows.push_back(std::move(row));
        ++index;
    }
    server.setTable(kTable, rows, kChat);
}

} // namespace reconciliation_rpcs_detail

namespace reconciliation_rpcs {

// Takes effect from the next request that reaches gate(), for all four functions, and lasts until
// it is set back.
void setRefused(StandinServer &server, bool refused) { server.setProperty(reconciliation_rpcs_detail::kRefusedProperty, refused); }
// Touches only kavelin_brissel_current_v1, so the list of issues can go on working while the
// single lookup fails.
void setCurrentFailing(StandinServer &server, bool failing) {
    server.setProperty(reconciliation_rpcs_detail::kCurrentFailingProperty, failing);
}
void setHanging(StandinServer &server, bool hanging) { server.setProperty(reconciliation_rpcs_detail::kHangingProperty, hanging); }

} // namespace reconciliation_rpcs

void installReconciliationRpcs(StandinServer &server) {
    using namespace reconciliation_rpcs_detail;
    // Reads the conversations as they are now, so they have to be seeded before this call; ones
    // added later get no issue.
    seedIssues(server);
    // The handlers copy this pointer, so the server has to outlive them.
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_brissel_recent_v1"), [self](const Request &request) { return recent(*self, request); }, kChat);
    server.onRpc(QStringLiteral("kavelin_brissel_current_v1"), [self](const Request &request) { return current(*self, request); }, kChat);
    server.onRpc(QStringLiteral("kavelin_brissel_presented_v1"), [self](const Request &request) { return presented(*self, request); },
                 kChat);
    server.onRpc(QStringLiteral("kavelin_qvtr_reconciliation_v2"), [self](const Request &request) { return qvtr(*self, request); },
                 kChat);
}

} // namespace standin
