/*
 * Answers receipt lookups and ticket requests from a seeded table of form submissions. Each
 * handler first goes from the message to its conversation and on to the workspace, and refuses a
 * caller who is no agent there. It then searches that workspace's submissions alone. The lookups
 * accept a fragment of a reference, while the ticket function wants the whole of it. The handlers
 * write nothing, so the table stays as seeded unless something else changes it.
 */
#include "standin/rpc/form_reference_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace standin {

namespace form_reference_rpcs {

const QString kSubmissions = QStringLiteral("form_submissions");
// Not the client's schema: only the functions read it.
const QString kSchema = QStringLiteral("idrelo");

// A missing member or one that is not a string reads as empty text, which the callers then treat
// as no id or no reference.
QString textOf(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// An empty id matches nothing, so a row without the column is not taken for a message or workspace
// whose id is empty too.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// `ticket` is not part of any lookup answer; it only steers the ticket function: "ok" and
// "other_shape" choose the link, "unavailable" withholds it.
Json submission(const char *id, const char *reference, const char *name, const char *form, const char *phone,
                const char *ticket = "ok") {
    return Json{{"id", id},
                {"workspace_id", seed_workspace::kBoutiqueDouala},
                {"reference", reference},
                {"full_name", name},
                {"form_title", form},
                {"phone", phone},
                {"ticket", ticket}};
}

// With these rows "c0ffee12ab34cd" is ambiguous, as the last two references hold it, while
// "cd56ef78" lies in the third alone and asks for confirmation.
Json seededSubmissions() {
    return Json::array({
        submission("f0a80001-0000-4000-8000-000000000001", "3fa94c0e7b21d8a65c10", "Jean Mbarga",
                   "Inscription aux ventes privées", "+237 6 99 12 34 56"),
        submission("f0a80001-0000-4000-8000-000000000002", "a71c90d2e4b35f6807aa", "Aïcha Bello",
                   "Demande de carte fidélité", ""),
        // Two references sharing a fragment: a search of it is ambiguous.
        submission("f0a80001-0000-4000-8000-000000000003", "c0ffee12ab34cd56ef78", "Paul Essomba",
                   "Inscription aux ventes privées", "+237 6 77 00 11 22", "other_shape"),
        submission("f0a80001-0000-4000-8000-000000000004", "c0ffee12ab34cd99ee01", "Clarisse Ngo",
                   "Demande de carte fidélité", "+237 6 55 44 33 22", "unavailable"),
    });
}

// Takes lower-case digits only, so callers lower the text first. The minimum of 8 keeps short
// fragments from matching by chance: "c0ffee1" (7) is invalid, "c0ffee12" (8) is searched.
bool isReference(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8,24}$"));
    return pattern.match(text).hasMatch();
}

// The workspace of a message's conversation, or none for an unknown message.
std::optional<QString> workspaceOfMessage(StandinServer &server, const QString &messageId) {
    const QString chat = QStringLiteral("chat");
    QString conversationId;
    for (const Json &message : server.tableRows(QStringLiteral("messages"), chat))
        if (sameId(textOf(message, "id"), messageId)) conversationId = textOf(message, "conversation_id");
    if (conversationId.isEmpty()) return std::nullopt;
    // A message whose conversation has no row ends like an unknown message, with no workspace.
    for (const Json &conversation : server.tables().view(chat, QStringLiteral("conversations")))
        if (sameId(textOf(conversation, "id"), conversationId)) return textOf(conversation, "workspace_id");
    return std::nullopt;
}

Response refusedMessage() {
    return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied for message"));
}

// Refuses unless the caller may see the message; its workspace otherwise.
std::optional<Response> refuseUnlessVisible(StandinServer &server, const Request &request, const Json &params,
                                            QString &workspace) {
    // `workspace` is written only once both checks have passed, so a handler must return the
    // refusal before it uses the value.
    const std::optional<QString> found = workspaceOfMessage(server, textOf(params, "p_message_id"));
    if (!found) return refusedMessage();
    if (std::optional<Response> refusal = refuseUnlessWorkspaceAgent(server, request, *found)) return refusal;
    workspace = *found;
    return std::nullopt;
}

QList<Json> submissionsOf(StandinServer &server, const QString &workspace) {
    QList<Json> rows;
    for (const Json &row : server.tableRows(kSubmissions, kSchema)) if (sameId(textOf(row, "workspace_id"), workspace)) rows.append(row);
    return rows;
}

Json found(const Json &row) {
    return Json{{"status", "found"},
                {"reference", textOf(row, "reference")},
                {"full_name", textOf(row, "full_name")},
                {"form_title", textOf(row, "form_title")},
                {"phone", textOf(row, "phone")}};
}

// One reference against the workspace's submissions.
Json lookUp(const QList<Json> &rows, const QString &input) {
    // Pasted references may carry spaces or capitals; stored ones are compared as they are and so
    // must be lower case.
    const QString reference = input.trimmed().toLower();
    if (!isReference(reference)) return Json{{"status", "invalid_reference"}};
    QList<Json> partial;
    for (const Json &row : rows) {
        const QString candidate = textOf(row, "reference");
        // An exact match wins at once, even when earlier rows already contain the text as a
        // fragment.
        if (candidate == reference) return found(row);
        // The fragment may lie anywhere in the reference, not just at its start.
        if (candidate.contains(reference)) partial.append(row);
    }
    if (partial.size() == 1) return Json{{"status", "confirm_reference"}, {"reference", textOf(partial.front(), "reference")}};
    if (partial.size() > 1) return Json{{"status", "ambiguous"}};
    return Json{{"status", "not_found"}};
}

// Depends on its two inputs alone, so asking again for the same message and reference gives the
// same 64 hexadecimal digits, and a test can compute the value itself.
QString ticketFor(const QString &messageId, const QString &reference) {
    return QString::fromLatin1(
        QCryptographicHash::hash((messageId + QLatin1Char('|') + reference).toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace form_reference_rpcs

void installFormReferenceRpcs(StandinServer &server) {
    using namespace form_reference_rpcs;
    server.setTable(kSubmissions, seededSubmissions(), kSchema);
    // The handlers keep this pointer, so the server must stay in place for as long as they can be
    // called.
    StandinServer *self = &server;

    server.onRpc(QStringLiteral("kavelin_form_receipt_lookup_v1"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        QString workspace;
        if (std::optional<Response> refusal = refuseUnlessVisible(*self, request, params, workspace)) return *refusal;
        return Response::json(lookUp(submissionsOf(*self, workspace), textOf(params, "p_reference")));
    });

    server.onRpc(QStringLiteral("kavelin_form_receipt_lookup_v2"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        QString workspace;
        if (std::optional<Response> refusal = refuseUnlessVisible(*self, request, params, workspace)) return *refusal;
        const Json &references = json::member(params, "p_references");
        if (!references.is_array())
            return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("p_references must be an array"));
        const QList<Json> rows = submissionsOf(*self, workspace);
        // The best answer over the whole list wins: found, then confirm, then ambiguous, then not
        // found, then invalid. For example ["zz", "cd56ef78", "3fa94c0e7b21d8a65c10"] gives
        // invalid, confirm and found in turn, and the answer is the found one.
        std::optional<Json> confirm;
        bool ambiguous = false;
        bool anyValid = false;
        for (const Json &item : references) {
            // An item that is not a string is looked up as empty text, which counts as an invalid
            // reference and does not fail the call.
            const Json answer = lookUp(rows, item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString());
            const QString status = textOf(answer, "status");
            if (status == QLatin1String("found")) return Response::json(answer);
            anyValid = anyValid || status != QLatin1String("invalid_reference");
            // The first reference to confirm is kept; later ones are dropped, since the answer has
            // room for one.
            if (status == QLatin1String("confirm_reference") && !confirm) confirm = answer;
            ambiguous = ambiguous || status == QLatin1String("ambiguous");
        }
        if (confirm) return Response::json(*confirm);
        if (ambiguous) return Response::json(Json{{"status", "ambiguous"}});
        // An empty list leaves `anyValid` false and so answers "invalid_reference".
        return Response::json(Json{{"status", anyValid ? "not_found" : "invalid_reference"}});
    });

    server.onRpc(QStringLiteral("kavelin_quendo_prepare_ticket_v1"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        QString workspace;
        if (std::optional<Response> refusal = refuseUnlessVisible(*self, request, params, workspace)) return *refusal;
        const QString reference = textOf(params, "p_reference").trimmed().toLower();
        for (const Json &row : submissionsOf(*self, workspace)) {
            // Whole references only: "cd56ef78", which the lookups offer for confirmation, is
            // "not_found" here until the caller sends the full text.
            if (textOf(row, "reference") != reference) continue;
            const QString ticket = textOf(row, "ticket");
            if (ticket == QLatin1String("unavailable")) return Response::json(Json{{"status", "unavailable"}});
            const QString value = ticketFor(textOf(params, "p_message_id"), reference);
            // The two links differ only in the "#/" before the path, so a client's link check can
            // be tried against both.
            const QString link = ticket == QLatin1String("other_shape")
                                     ? QStringLiteral("https://app.quendo.test/invoices?prepare_ticket=") + value
                                     : QStringLiteral("https://app.quendo.test/#/invoices?prepare_ticket=") + value;
            return Response::json(Json{{"status", "ready"}, {"launch_url", link}});
        }
        return Response::json(Json{{"status", "not_found"}});
    });
}

} // namespace standin
