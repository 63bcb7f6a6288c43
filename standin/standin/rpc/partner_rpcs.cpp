/*
 * Limits conversation reads and three lookup functions by the workspaces of the caller, and seeds
 * rows for them to find. The token's user is matched against the agents table to get a set of
 * lower-case workspaces. Conversation reads turn that set into an extra query filter, the contact
 * lookup tests rows against it, and the owner and invoice lookups ask only that it is not empty.
 * Seeding and installation are separate entry points on the same server: the first rewrites the
 * conversation rows and appends to other tables, the second declares columns and a relation and
 * registers the handlers.
 */
#include "standin/rpc/partner_rpcs.h"
#include "standin/rpc/row_values.h"

#include "runtime/json/json.h"

#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace standin {
namespace partnerrpcs {

const QString kChat = QStringLiteral("chat");

using standin::rows::columnText;
using standin::rows::truthy;

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The lower-case workspaces the caller is an agent of; empty for an anonymous caller.
QSet<QString> callerWorkspaces(StandinServer &server, const Request &request, QString *userId = nullptr) {
    // Stays empty alike for a refused token, a token without a user, a missing agents table and a
    // user with no active agent, so callers cannot tell these cases apart and treat them the same
    // way.
    QSet<QString> workspaces;
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return workspaces;
    const QString user = columnText(claims, "sub");
    // Written before the agents are searched, so a user with a valid token but no workspace is
    // still reported.
    if (userId) *userId = user;
    if (user.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return workspaces;
    // There is no early exit, because one user can be an agent in several workspaces; repeated
    // rows for the same workspace collapse in the set.
    for (const Json &agent : server.tables().view(kChat, QStringLiteral("agents"))) {
        if (columnText(agent, "user_id") != user) continue;
        // An agent without a value for the column counts as active. A value that is present has to
        // be true for the row to count.
        if (hasValue(agent, "active") && !truthy(agent, "active")) continue;
        // Code that tests a workspace against this set must lower-case it first, or "AB12" would
        // miss the entry "ab12".
        workspaces.insert(columnText(agent, "workspace_id").toLower());
    }
    return workspaces;
}

// A missing key or a value that is not an array gives an empty set, and elements that are not
// strings are skipped. For example [" a ", "a", 5] gives the single entry "a".
QSet<QString> textList(const Json &params, const char *key) {
    QSet<QString> values;
    if (!params.contains(key) || !params[key].is_array()) return values;
    for (const Json &value : params[key])
        if (value.is_string()) values.insert(QString::fromStdString(value.get<std::string>()).trimmed());
    return values;
}

// Makes differently written phone numbers comparable: "+237 670-000-001" and "237670000001" both
// give "237670000001". The country code is kept, so "670000001" is still a different number.
QString digits(const QString &text) {
    QString out;
    for (const QChar c : text)
        if (c.isDigit()) out.append(c);
    return out;
}

// The conversations table as the hosted row security shows it to a member of the workspace:
// a read answers the rows of the caller's workspaces only (an anonymous caller reads none), with
// everything else of a table read (filters, order, ranges, counts, the members embed) as any
// table answers it. Writes go to the table as before.
Response conversationsRead(StandinServer &server, const Request &request) {
    // HEAD is scoped together with GET, since a count taken from its headers would otherwise
    // include the rows of other workspaces.
    if (request.method != "GET" && request.method != "HEAD")
        return server.tables().handle(request, kChat, QStringLiteral("conversations"));
    QString user;
    const QSet<QString> workspaces = callerWorkspaces(server, request, &user);
    QStringList allowed;
    // The caller's workspaces as the table spells them (the check above ignores case).
    if (server.tables().has(kChat, QStringLiteral("conversations")))
        for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations"))) {
            // The stored spelling is collected because the filter below is compared with the
            // stored text. With the caller's set holding "ab12" and rows spelled "AB12" and
            // "ab12", both spellings enter the list and the filter becomes in.(AB12,ab12).
            const QString workspace = columnText(row, "workspace_id");
            if (workspaces.contains(workspace.toLower()) && !allowed.contains(workspace)) allowed.append(workspace);
        }
    // The request is const, so the filter goes on a copy. It is added beside the caller's own
    // query items and replaces none of them: a caller's own condition on workspace_id stays in the
    // query too.
    Request scoped = request;
    // No workspace: a filter no row passes.
    scoped.query.addQueryItem(QStringLiteral("workspace_id"),
                              allowed.isEmpty() ? QStringLiteral("is.null")
                                                : QStringLiteral("in.(") + allowed.join(QLatin1Char(',')) + QLatin1Char(')'));
    // The first filter alone would let through a row that has no workspace. Asking for a null id
    // as well leaves nothing, as long as the rows have ids.
    if (allowed.isEmpty()) scoped.query.addQueryItem(QStringLiteral("id"), QStringLiteral("is.null"));

    // A column the table lacks is refused as the database refuses it (42703), never read as null.
    return server.tables().handle(scoped, kChat, QStringLiteral("conversations"));
}

// The external contacts of the caller's workspaces among the ids asked.
Response contactLookup(StandinServer &server, const Request &request) {
    // The shape of the arguments is checked before the caller, so a call without the id list gets
    // 400 even when its token would be refused.
    const auto params = request.json();
    if (!params || !params->is_object() || !params->contains("p_external_contact_ids"))
        return refuse(400, "PGRST202", QStringLiteral("Could not find the function support_external_contact_lookup_v1"));
    // No workspace is a refusal with 403, while a member whose ids match nothing gets an empty
    // array with success.
    const QSet<QString> workspaces = callerWorkspaces(server, request);
    if (workspaces.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function support_external_contact_lookup_v1"));
    const QSet<QString> ids = textList(*params, "p_external_contact_ids");
    // The answer follows the order of the table, not that of the ids asked, and may be shorter
    // than the list: an unknown id and a contact of another workspace are both left out without an
    // error. Callers have to match rows by id, not by position.
    Json answer = Json::array();
    if (server.tables().has(kChat, QStringLiteral("external_contacts")))
        for (const Json &contact : server.tables().view(kChat, QStringLiteral("external_contacts")))
            if (ids.contains(columnText(contact, "id")) && workspaces.contains(columnText(contact, "workspace_id").toLower())) {
                // The row is copied so that the added key does not reach the table. The answer
                // carries the contact's id under both "id" and "external_contact_id", beside the
                // other stored columns.
                Json row = contact;
                row["external_contact_id"] = columnText(contact, "id");
                answer.push_back(row);
            }
    return Response::json(answer);
}

// Being an agent in one workspace is enough here; the member asked for is not compared with the
// caller's workspaces. The first owner row with that member id gives the name.
Response ownerName(StandinServer &server, const Request &request) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (callerWorkspaces(server, request).isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function galbern_owner_display_name_for_member_v1"));
    const QString member = columnText(*params, "p_member_id");
    if (server.tables().has(QStringLiteral("public"), QStringLiteral("galbern_owners")))
        for (const Json &owner : server.tables().view(QStringLiteral("public"), QStringLiteral("galbern_owners")))
            if (columnText(owner, "member_id") == member) return Response::json(Json(columnText(owner, "display_name")));
    // A member who is no owner is an ordinary case and answers JSON null, not an error.
    return Response::json(nullptr);
}

// The newest billing row of the phone whose reference begins with the prefix.
Response lastInvoice(StandinServer &server, const Request &request) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (callerWorkspaces(server, request).isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function quarnel_last_invoice_with_prefix_v1"));
    // Both sides are reduced to digits before they are compared, so spacing and a leading plus do
    // not matter.
    const QString phone = digits(columnText(*params, "p_phone"));
    const QString prefix = columnText(*params, "p_prefix");
    std::optional<Json> best;
    // Without the check for an empty phone, a request with no digits would equal the bills that
    // have no phone and return one of them.
    if (!phone.isEmpty() && server.tables().has(QStringLiteral("public"), QStringLiteral("quarnel")))
        for (const Json &bill : server.tables().view(QStringLiteral("public"), QStringLiteral("quarnel"))) {
            if (digits(columnText(bill, "Phone")) != phone || !columnText(bill, "Bill").startsWith(prefix)) continue;
            // The dates are compared as text, which gives the right order only while they are
            // written year first with fixed widths, as isoDate writes them. The comparison is
            // strict, so of two bills with the same date the one met first stays.
            if (!best || columnText(bill, "Date") > columnText(*best, "Date")) best = bill;
        }
    // No match is an empty array and a match an array of one row, so the answer has the same type
    // in both cases.
    if (!best) return Response::json(Json::array());
    return Response::json(Json::array({Json{{"bill_ref", columnText(*best, "Bill")}, {"bill_date", columnText(*best, "Date")}}}));
}

// Year, month and day with fixed widths, the form lastInvoice relies on when it compares dates as
// text.
QString isoDate(const QDate &date) { return date.toString(Qt::ISODate); }

// The table's rows (none when it has none yet) followed by `added`.
Json rowsWith(StandinServer &server, const QString &table, const QString &schema, const Json &added) {
    // setTable is given the whole list of rows, so those already in the table are read first to be
    // kept. Ids are not compared: adding the same rows twice gives them twice in the result.
    Json rows = server.tables().has(schema, table) ? server.tableRows(table, schema) : Json::array();
    for (const Json &row : added) rows.push_back(row);
    return rows;
}

} // namespace partnerrpcs

// The conversations are read below without the test for an existing table that rowsWith makes, so
// they have to be seeded before this runs.
void seedPartnerRows(StandinServer &server) {
    using namespace partnerrpcs;
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    const QString yaounde = QString::fromLatin1(seed_workspace::kServiceClientYaounde);
    // The dates below are counted from the server's clock, so the support start and the invoices
    // keep their distance from "today" whatever the clock says.
    const QDate today = server.clock().now().toDateTime().date();
    const QString jean = QStringLiteral("c0a80001-0000-4000-8000-000000000001");
    const QString visitor = QStringLiteral("c0a80001-0000-4000-8000-000000000003");
    const QString paul = QStringLiteral("c0a80001-0000-4000-8000-000000000004");
    // Maps a conversation id to its external contact id. The contact and profile rows below take
    // their ids from the same map, which keeps the references in step when an id changes.
    const QHash<QString, QString> contactOf = {{jean, QStringLiteral("e0c00001-0000-4000-8000-000000000001")},
                                               {visitor, QStringLiteral("e0c00001-0000-4000-8000-000000000003")},
                                               {paul, QStringLiteral("e0c00001-0000-4000-8000-000000000004")}};
    // Every row the same columns: the support row's name and phone, the contact where there is one.
    Json conversations = server.tableRows(QStringLiteral("conversations"), kChat);
    // The rows are changed in a local copy and written back as a whole after the loop.
    for (Json &row : conversations) {
        const QString id = columnText(row, "id");
        const QString handle = columnText(row, "contact_handle");
        QString phone = columnText(row, "contact_phone");
        // A handle stands in for a missing phone only when it begins with a plus: "+237670000001"
        // is taken, while a user name leaves the phone empty and the column null.
        if (phone.isEmpty() && handle.startsWith(QLatin1Char('+'))) phone = handle;
        // Set on the existing rows whatever they held before, so the support functions of the chat
        // outbox accept these conversations instead of refusing their kind.
        row["kind"] = "support";
        row["display_name"] = columnText(row, "contact_name");
        row["phone_e164"] = phone.isEmpty() ? Json() : Json(phone);
        row["country_iso"] = "CM";
        // Conversations outside the map get the key with a null value, so the column exists in
        // every row and a read can name it.
        row["external_contact_id"] = contactOf.contains(id) ? Json(contactOf.value(id)) : Json();
    }
    server.setTable(QStringLiteral("conversations"), std::move(conversations), kChat);

    // Shared by the contact's metadata and the invoices so that they stay consistent. One "6M"
    // invoice is dated two months before this day and the other three days after it; for that
    // phone and the prefix "6M", lastInvoice therefore answers 6M7201. With "KV" it answers
    // KV4101, although that bill is older than both.
    const QDate supportStart = today.addMonths(-3);
    // The bill references in the first contact's metadata name invoices seeded further down, and
    // the second contact's linked member is a row of the members table below. These values have to
    // be changed together.
    server.setTable(QStringLiteral("external_contacts"),
                    rowsWith(server, QStringLiteral("external_contacts"), kChat,
                             Json::array({Json{{"id", contactOf.value(jean)},
                                               {"workspace_id", douala},
                                               {"provider", "whatsapp"},
                                               {"display_name", "Jean Mbarga"},
                                               {"phone_e164", "+237670000001"},
                                               {"metadata_bill_ref", "KV4101"},
                                               {"metadata_support_bill_ref", "6M7201"},
                                               {"metadata_support_since", isoDate(supportStart)},
                                               {"metadata_country_name", "Cameroun"}},
                                          Json{{"id", contactOf.value(paul)},
                                               {"workspace_id", yaounde},
                                               {"provider", "whatsapp"},
                                               {"display_name", "Paul Essomba"},
                                               {"phone_e164", "+237690000004"},
                                               {"linked_member_id", "a7e10000-0000-4000-8000-000000000004"}}})),
                    kChat);
    // This contact gets a profile but no row among the external contacts added above, so its name
    // and phone are seeded in the profile alone.
    server.setTable(QStringLiteral("external_contact_profiles"),
                    rowsWith(server, QStringLiteral("external_contact_profiles"), kChat,
                             Json::array({Json{{"id", "a7f00000-0000-4000-8000-000000000003"},
                                               {"external_contact_id", contactOf.value(visitor)},
                                               {"provider", "webvisitor"},
                                               {"phone_e164", "+237650000003"},
                                               {"unknown_contact_display_name", "Sylvie Manga"}}})),
                    kChat);
    // The second member has fewer columns than the first. The columns declared in
    // installPartnerRpcs let a read of the absent ones answer null.
    server.setTable(QStringLiteral("members"),
                    rowsWith(server, QStringLiteral("members"), QStringLiteral("public"),
                             Json::array({Json{{"id", "a7e10000-0000-4000-8000-000000000004"},
                                               {"first_name", "Paul"},
                                               {"last_name", "Essomba"},
                                               {"email", "paul.essomba@exemple.cm"},
                                               {"phone", "+237690000004"},
                                               {"bill_ref", "KV900"},
                                               {"date", isoDate(today.addYears(-2))},
                                               {"created_at", isoDate(today.addYears(-2)) + QStringLiteral("T09:00:00Z")}},
                                          Json{{"id", "a7e10000-0000-4000-8000-000000000005"},
                                               {"first_name", "Luc"},
                                               {"last_name", "Owono"},
                                               {"bill_ref", "KV901"}}})));
    // The rows have no id, so the member id is passed as the key. It is that of the second member
    // above: ownerName finds a name for that member, and null for the first unless the table
    // already held a row for them.
    server.setTable(
        QStringLiteral("galbern_owners"),
        rowsWith(server, QStringLiteral("galbern_owners"), QStringLiteral("public"),
                 Json::array({Json{{"member_id", "a7e10000-0000-4000-8000-000000000005"}, {"display_name", "Cabinet Owono"}}})),
        QStringLiteral("public"), {QStringLiteral("member_id")});
    // An invoice of Jean before his support start and one after it.
    server.setTable(QStringLiteral("quarnel"),
                    rowsWith(server, QStringLiteral("quarnel"), QStringLiteral("public"),
                             Json::array({Json{{"Bill", "6M7000"},
                                               {"Date", isoDate(supportStart.addMonths(-2))},
                                               {"Phone", "+237670000001"},
                                               {"Email", ""},
                                               {"Product 1", "Accompagnement 6 mois"},
                                               {"Product 2", ""},
                                               {"Product 3", ""},
                                               {"Product 4", ""}},
                                          Json{{"Bill", "6M7201"},
                                               {"Date", isoDate(supportStart.addDays(3))},
                                               {"Phone", "+237670000001"},
                                               {"Email", ""},
                                               {"Product 1", "Accompagnement 6 mois"},
                                               {"Product 2", ""},
                                               {"Product 3", ""},
                                               {"Product 4", ""}},
                                          Json{{"Bill", "KV4101"},
                                               {"Date", isoDate(today.addYears(-1))},
                                               {"Phone", "+237670000001"},
                                               {"Email", ""},
                                               {"Product 1", "Adhésion"},
                                               {"Product 2", ""},
                                               {"Product 3", ""},
                                               {"Product 4", ""}},
                                          Json{{"Bill", "KV900"},
                                               {"Date", isoDate(today.addYears(-2))},
                                               {"Phone", "+237690000004"},
                                               {"Email", ""},
                                               {"Product 1", "Adhésion"},
                                               {"Product 2", ""},
                                               {"Product 3", ""},
                                               {"Product 4", ""}}})),
                    QStringLiteral("public"), {QStringLiteral("Bill")});
}

void installPartnerRpcs(StandinServer &server) {
    using namespace partnerrpcs;
    StandinServer *self = &server;
    // The columns the hosted tables have, so that a read of a column no row was given answers
    // null instead of failing.
    TableSpec members;
    for (const char *column : {"id", "first_name", "last_name", "display_name", "email", "phone", "avatar_url", "country_iso",
                               "country", "bill_ref", "date", "created_at", "last_bill_at"})
        members.columns.append(ColumnSpec::plain(QString::fromLatin1(column)));
    server.declareTable(QStringLiteral("members"), members);
    TableSpec billing;
    // Billing rows have no id column; the bill reference identifies them, the same key the seeding
    // passes for this table.
    billing.primaryKey = {QStringLiteral("Bill")};
    for (const char *column : {"Bill", "Date", "Phone", "Email", "Product 1", "Product 2", "Product 3", "Product 4"})
        billing.columns.append(ColumnSpec::plain(QString::fromLatin1(column)));
    server.declareTable(QStringLiteral("quarnel"), billing);
    // The members embed of a conversation read; a table of no member still has its columns,
    // or the embed of one of them fails as an unknown column.
    if (!server.tables().has(kChat, QStringLiteral("conversation_members"))) {
        // Only for a table that does not exist yet, so that members seeded earlier are not
        // replaced by the empty list.
        TableSpec conversationMembers;
        for (const char *column : {"id", "conversation_id", "member_id", "role", "created_at"})
            conversationMembers.columns.append(ColumnSpec::plain(QString::fromLatin1(column)));
        server.declareTable(QStringLiteral("conversation_members"), conversationMembers, kChat);
        server.setTable(QStringLiteral("conversation_members"), Json::array(), kChat);
    }
    // Outside the condition above, because a table that already existed needs the relation as well
    // for the embed to find its conversation.
    server.declareRelation(QStringLiteral("conversation_members"), QStringLiteral("conversation_id"),
                           QStringLiteral("conversations"), kChat);
    // conversationsRead passes its scoped request to the tables directly and not back through this
    // route, so the handler does not call itself.
    server.onTable(QStringLiteral("conversations"), [self](const Request &request) { return conversationsRead(*self, request); },
                   kChat);
    server.onRpc(QStringLiteral("support_external_contact_lookup_v1"),
                 [self](const Request &request) { return contactLookup(*self, request); }, kChat);
    server.onRpc(QStringLiteral("galbern_owner_display_name_for_member_v1"),
                 [self](const Request &request) { return ownerName(*self, request); }, kChat);
    // Registered without a schema, so it belongs to the default one, unlike the two functions
    // before it, which are in the chat schema.
    server.onRpc(QStringLiteral("quarnel_last_invoice_with_prefix_v1"),
                 [self](const Request &request) { return lastInvoice(*self, request); });
}

} // namespace standin
