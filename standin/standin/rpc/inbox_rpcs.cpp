/*
 * Answers the support inbox's RPCs, from filtered windows, search and counters to live and
 * archived message pages, out of the server's in-memory tables. A call goes through a shared
 * wrapper that checks the parameter names, finds the caller's agent rows, refreshes an index of
 * conversations, labels and connections, and hands a request-long model to the RPC's own body.
 * That index and a second one over messages outlive the calls and point into table storage, so
 * table revisions are checked before use. Installation seeds an archive from the messages then
 * present, so the tables must be filled first.
 */
#include "standin/rpc/inbox_rpcs.h"
#include "standin/rpc/row_values.h"

#include "standin/memory_tables.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/rpc/workspace_action_rpcs.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace standin {
namespace inboxrpcs {

const QString inboxSchema = QStringLiteral("chat");

using standin::rows::columnText;
using standin::rows::textOf;
using standin::rows::truthy;

// The channel families the client counts by.
std::optional<QString> inboxChannel(const QString &value) {
    // Normalised before the comparisons, so " WA " ends as "whatsapp". Each family name maps to
    // itself, which lets filters and rows go through the same function.
    const QString channel = value.trimmed().toLower();
    if (channel == QLatin1String("whatsapp") || channel == QLatin1String("wa")) return QStringLiteral("whatsapp");
    if (QStringList{QStringLiteral("messenger"), QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
                    QStringLiteral("page_messenger")}
            .contains(channel))
        return QStringLiteral("messenger");
    if (QStringList{QStringLiteral("webvisitor"), QStringLiteral("webvisitors"), QStringLiteral("visitor"),
                    QStringLiteral("visitors"), QStringLiteral("webchat")}
            .contains(channel))
        return QStringLiteral("webvisitor");
    if (QStringList{QStringLiteral("members"), QStringLiteral("member"), QStringLiteral("support")}.contains(channel))
        return QStringLiteral("members");
    if (QStringList{QStringLiteral("norvane"), QStringLiteral("qz"), QStringLiteral("livechat"),
                    QStringLiteral("live_chat")}
            .contains(channel))
        return QStringLiteral("norvane");
    // An unknown or empty channel has no family. countsRow then leaves the row out of the
    // per-channel numbers, while it can still count in the totals when no channel filter is set.
    return std::nullopt;
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// What a call may name: PostgREST finds no function for any other parameter.
std::optional<Response> checkParameters(const Json &params, const QStringList &allowed) {
    // A body that is valid JSON but not an object, such as an array, is refused here. An absent
    // body arrives as an empty object and is refused further down for its workspace id.
    if (!params.is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    // One unknown name refuses the whole call before any table is read. Absent parameters pass,
    // because the code that reads them falls back to a default or leaves the criterion off.
    for (auto entry = params.begin(); entry != params.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                              .arg(QString::fromStdString(entry.key())));
    // The workspace id is the one parameter each call must carry. It is checked as a uuid here, so
    // the later steps can use it as a lookup key without testing it again.
    const QString workspace = columnText(params, "p_workspace_id");
    if (!uuid::isUuid(workspace))
        return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(workspace));
    return std::nullopt;
}

// Who is asking, filled by checkCaller for one request. One user may have several agent rows in a
// workspace, hence a set. Without an agents table the set stays empty, so the "mine" filter
// matches nothing and the "mine" counter stays at zero.
struct Caller {
    QString userId;
    QSet<QString> agentIds; // the caller's agent rows in the workspace
};

// The signed-in caller must be an active agent of the workspace.
std::optional<Response> checkCaller(StandinServer &server, const Request &request, const QString &workspaceId,
                                    Caller &caller) {
    Json claims;
    // A token that fails the check leaves userId empty. An empty id is skipped for each agent row
    // below, so the refusal then comes from the empty agent set and not from a separate branch.
    if (server.verifyAccessToken(request.bearerToken(), &claims)) caller.userId = columnText(claims, "sub");
    if (!server.tables().has(inboxSchema, QStringLiteral("agents"))) return std::nullopt;
    for (const Json &agent : server.tables().view(inboxSchema, QStringLiteral("agents"))) {
        if (caller.userId.isEmpty() || columnText(agent, "user_id") != caller.userId) continue;
        // workspaceId must already be in lower case, as inboxHandler passes it; just the stored
        // side is lowered here.
        if (columnText(agent, "workspace_id").toLower() != workspaceId) continue;
        // An agent row without an "active" value counts as active; the row is passed over when the
        // value is there and false.
        if (hasValue(agent, "active") && !truthy(agent, "active")) continue;
        caller.agentIds.insert(columnText(agent, "id"));
    }
    if (caller.agentIds.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for workspace"));
    return std::nullopt;
}

// The filter parameters of a window or counters call, parsed once and then tested against each row
// by matches. An empty string, an empty list or an unset optional switches that criterion off.
struct InboxFilter {
    std::optional<QString> channel;
    QString status;
    QString assignment;
    QStringList labelIds;
    bool unreadOnly = false;
    QString search;
    std::optional<Instant> from;
    std::optional<Instant> to;

    static InboxFilter from_(const Json &params) {
        InboxFilter filter;
        const QString channel = columnText(params, "p_channel");
        // A channel outside the known families is kept in lower case and not dropped. inboxChannel
        // never returns such a name for a row, so the filter matches nothing; dropping it would
        // match all channels instead.
        if (!channel.isEmpty()) filter.channel = inboxChannel(channel).value_or(channel.toLower());
        filter.status = columnText(params, "p_status").toLower();
        filter.assignment = columnText(params, "p_assignment").toLower();
        const auto ids = params.find("p_label_ids");
        if (ids != params.end() && ids->is_array())
            for (const Json &id : *ids)
                filter.labelIds.append(textOf(id).trimmed());
        // The single label joins the same list as the label array. Since matches asks for any one
        // of the listed labels, a call that sends both forms gets the rows that carry either.
        const QString single = columnText(params, "p_label_id");
        if (!single.isEmpty()) filter.labelIds.append(single);
        filter.unreadOnly = truthy(params, "p_unread_only");
        filter.search = columnText(params, "p_search").toLower();
        // A time written without an offset is read as UTC, like the stored times it is compared
        // with. A bound that yields no instant stays unset and does not filter.
        filter.from = Instant::parseIso8601(columnText(params, "p_from"), Instant::MissingOffset::utc);
        filter.to = Instant::parseIso8601(columnText(params, "p_to"), Instant::MissingOffset::utc);
        return filter;
    }
};

QString assignedId(const Json &row) {
    // The first column with a value wins, so the order is the rule: a row with both a profile id
    // and an agent id is held by the profile id. Filters, counters and the "assigned to me" flag
    // all go through here and so agree on the holder.
    for (const char *key : {"assigned_profile_id", "assigned_agent_id", "assigned_to_member_id", "assigned_to"})
        if (const QString id = columnText(row, key); !id.isEmpty()) return id;
    return {};
}

QStringList rowLabelIds(const Json &row) {
    QStringList ids;
    const auto list = row.find("label_ids");
    // Anything but an array counts as no labels, so a malformed column makes the row fail a label
    // filter and does not break the call.
    if (list != row.end() && list->is_array())
        for (const Json &id : *list)
            ids.append(textOf(id));
    return ids;
}

std::optional<Instant> lastAt(const Json &row) {
    // Nothing is returned for a conversation without a readable time, and the callers decide what
    // that means: a date bound rejects the row, a deletion request keeps it hidden, and sorting
    // gives it a default Instant.
    return Instant::parseIso8601(columnText(row, "last_message_at"), Instant::MissingOffset::utc);
}

qint64 unreadCount(const Json &row) {
    bool ok = false;
    // The column is read through its text, so a number and a numeric string are counted alike.
    // Text that is not a whole number counts as nothing unread.
    const qint64 count = columnText(row, "unread_count").toLongLong(&ok);
    return ok ? count : 0;
}

// The needle must already be in lower case, because just the row's values are lowered here. An
// empty needle matches each row, which suits a filter that is off; the search RPC therefore
// handles an empty query itself.
bool matchesSearch(const Json &row, const QString &needle) {
    if (needle.isEmpty()) return true;
    QString digits = needle;
    // Keeps the needle's digits: "+237 6 70" becomes "237670", which is found in "+237670123456".
    // At least five digits are needed for this second test, so a short number inside a query such
    // as "order 12" does not match phones by chance.
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    for (const char *key : {"display_name", "contact_name", "title", "phone", "phone_e164", "contact_handle",
                            "last_message_preview"}) {
        const QString value = columnText(row, key).toLower();
        if (!value.isEmpty() && value.contains(needle)) return true;
        // Phones match on their digits too ("+237 6 70" finds "+237670…").
        if (digits.size() > 4 && value.contains(digits)) return true;
    }
    return false;
}

// A conversation whose deletion was asked leaves the workspace's lists and counters until a
// newer message brings it back.
bool deletionRequested(const Json &row) {
    const auto asked = Instant::parseIso8601(columnText(row, "deletion_requested_at"), Instant::MissingOffset::utc);
    if (!asked) return false;
    const auto at = lastAt(row);
    // Hidden unless the last message is strictly later than the request. Asked at 10:00, a last
    // message at 09:59 or at 10:00 keeps the conversation hidden and one at 10:01 brings it back.
    // Without a last message time it stays hidden.
    return !at || !(*asked < *at);
}

// Tests a stored row, not a flat one, since flatRow removes the label ids this needs. withChannel
// is false for the counters, which must see the other families to count them even when a channel
// filter is set.
bool matches(const Json &row, const InboxFilter &filter, const Caller &caller, bool withChannel) {
    if (deletionRequested(row)) return false;
    // Both sides are optionals, so a row whose channel has no family differs from any requested
    // channel and is left out.
    if (withChannel && filter.channel && inboxChannel(columnText(row, "channel")) != filter.channel) return false;
    if (!filter.status.isEmpty() && columnText(row, "status").toLower() != filter.status) return false;
    const QString assigned = assignedId(row);
    // Three values have a meaning: "unassigned", "assigned" and "mine". Any other text passes all
    // three tests and leaves the assignment unfiltered.
    if (filter.assignment == QLatin1String("unassigned") && !assigned.isEmpty()) return false;
    if (filter.assignment == QLatin1String("assigned") && assigned.isEmpty()) return false;
    if (filter.assignment == QLatin1String("mine") && !caller.agentIds.contains(assigned)) return false;
    if (!filter.labelIds.isEmpty()) {
        const QStringList labels = rowLabelIds(row);
        // One shared label is enough: a filter on labels A and B keeps a row that carries just B.
        if (std::none_of(filter.labelIds.begin(), filter.labelIds.end(),
                         [&labels](const QString &id) { return labels.contains(id); }))
            return false;
    }
    if (filter.unreadOnly && unreadCount(row) <= 0) return false;
    const auto at = lastAt(row);
    // Both bounds are inclusive: a row whose last message falls exactly on either one is kept. As
    // soon as one bound is set, a row without a readable time is dropped.
    if (filter.from && (!at || *at < *filter.from)) return false;
    if (filter.to && (!at || *at > *filter.to)) return false;
    return matchesSearch(row, filter.search);
}

// The rows the inbox RPCs read, indexed by the keys they look them up by: the conversations by
// workspace and by id, the labels and the business lines by id. Built again only after one of
// those tables is written: until then the stored rows stay where they are.
class InboxRowsIndex {
public:
    // Borrowed views of the conversations table, not copies. A write to that table may move its
    // rows, so these must not be used after one until refresh has run again.
    struct Workspace {
        std::vector<std::reference_wrapper<const Json>> conversations; // in table order
        QHash<QString, const Json *> byId;                               // lower-case ids
    };

    void refresh(StandinServer &server) {
        MemoryTables &tables = server.tables();
        const auto read = [&tables](const char *table) -> const std::vector<Json> & {
            return tables.view(inboxSchema, QString::fromLatin1(table));
        };
        const std::vector<Json> &conversations = read("conversations");
        const std::vector<Json> &labels = read("labels");
        const std::vector<Json> &connections = read("connections");
        const std::array<quint64, 3> revisions{tables.revision(inboxSchema, QStringLiteral("conversations")),
                                               tables.revision(inboxSchema, QStringLiteral("labels")),
                                               tables.revision(inboxSchema, QStringLiteral("connections"))};
        // _built tells the first call apart: a fresh index holds three zero revisions, which could
        // equal those of tables not yet written, and the maps would then stay empty. One changed
        // revision is enough to rebuild all three maps.
        if (_built && revisions == _revisions) return;
        _workspaces.clear();
        _labels.clear();
        _connections.clear();
        // The rows must be taken by reference here and in the two loops below, because their
        // addresses are stored. A copy would leave pointers to an object gone at the end of the
        // iteration.
        for (const Json &row : conversations) {
            if (!row.is_object()) continue;
            Workspace &workspace = _workspaces[columnText(row, "workspace_id").toLower()];
            workspace.conversations.push_back(row);
            const QString id = columnText(row, "id").toLower();
            // The first row with an id is kept. A plain insert would replace it with a later
            // duplicate and break the promise that conversation() makes.
            if (!workspace.byId.contains(id)) workspace.byId.insert(id, &row);
        }
        // For labels and connections the last row with a repeated id wins, since QHash::insert
        // replaces the value. These ids also keep their case, so a lookup has to use the id just
        // as it is stored.
        for (const Json &label : labels)
            if (label.is_object()) _labels.insert(columnText(label, "id"), &label);
        for (const Json &connection : connections)
            if (connection.is_object()) _connections.insert(columnText(connection, "id"), &connection);
        _revisions = revisions;
        _built = true;
    }

    const Workspace &workspace(const QString &workspaceId) const {
        // Callers keep the returned reference, so an unknown workspace needs an empty object that
        // lives on; the static gives one and avoids adding an entry to the map. The id passed in
        // must be in lower case, like the keys.
        static const Workspace none;
        const auto found = _workspaces.constFind(workspaceId);
        return found == _workspaces.constEnd() ? none : *found;
    }
    const QHash<QString, const Json *> &labels() const { return _labels; }
    const QHash<QString, const Json *> &connections() const { return _connections; }

private:
    bool _built = false;
    std::array<quint64, 3> _revisions{};
    QHash<QString, Workspace> _workspaces;
    QHash<QString, const Json *> _labels;
    QHash<QString, const Json *> _connections;
};

// The workspace's rows as the tables hold them at the request, read in place (no copy).
class InboxModel {
public:
    // Borrows the server and the index's containers, so a model must not outlive its request or be
    // kept across a refresh, which clears what it refers to.
    InboxModel(StandinServer &server, QString workspaceId, const InboxRowsIndex &index)
        : _server(server), _workspaceId(std::move(workspaceId)), _workspace(index.workspace(_workspaceId)),
          _labels(index.labels()), _connections(index.connections()) {}

    const std::vector<std::reference_wrapper<const Json>> &conversations() const { return _workspace.conversations; }
    // The workspace's conversation of that (lower-case) id, the first one the table holds.
    const Json *conversation(const QString &conversationId) const { return _workspace.byId.value(conversationId); }

    // The flat row the inbox reads: the stored columns, plus the names it looks for.
    Json flatRow(const Json &stored) const {
        // Works on a copy, so the table row is left unchanged. The additions below look first at
        // whether the stored row already has the value, and a stored value wins over a derived
        // one.
        Json row = stored;
        const QString handle = columnText(stored, "contact_handle");
        if (!hasValue(stored, "display_name") && hasValue(stored, "contact_name")) row["display_name"] = *stored.find("contact_name");
        if (!hasValue(stored, "phone")) {
            // The sources are tried in order: phone_e164, then contact_phone, then the contact
            // handle. The handle counts as a phone just when it begins with "+", so that another
            // kind of contact id is not shown as a number.
            QString phone = columnText(stored, "phone_e164");
            if (phone.isEmpty()) phone = columnText(stored, "contact_phone");
            if (!phone.isEmpty()) row["phone"] = phone;
            else if (handle.startsWith(QLatin1Char('+'))) row["phone"] = handle;
        }
        if (!hasValue(stored, "external_contact_id") && !handle.isEmpty()) row["external_contact_id"] = handle;
        if (!hasValue(stored, "labels")) {
            Json labels = Json::array();
            for (const QString &id : rowLabelIds(stored)) {
                const Json *label = _labels.value(id);
                // A label id that the catalogue does not hold is left out, so the client gets no
                // label without a name.
                if (!label) continue;
                labels.push_back(Json{{"label_id", id}, {"name", columnText(*label, "name")},
                                      {"color", columnText(*label, "color")}});
            }
            row["labels"] = labels;
        }
        // A stored "archived" value decides first, and the closed rule after it looks at the new
        // row and not the stored one. A closed conversation with archived set to false therefore
        // stays unarchived; closed implies archived just when neither column has a value.
        if (!hasValue(stored, "is_archived") && hasValue(stored, "archived")) row["is_archived"] = truthy(stored, "archived");
        // A closed conversation is an archived one, as the backend's row says.
        if (!hasValue(row, "is_archived") && columnText(stored, "status").toLower() == QLatin1String("closed"))
            row["is_archived"] = true;
        if (!hasValue(stored, "country_iso") && hasValue(stored, "country_code")) row["country_iso"] = columnText(stored, "country_code");
        // The holder's name, as the backend's row joins it from the agents.
        if (const QString assignee = columnText(stored, "assigned_agent_id"); !assignee.isEmpty() && !hasValue(stored, "assigned_display_name"))
            if (const QString name = agentName(assignee); !name.isEmpty()) row["assigned_display_name"] = name;
        // These columns have served their purpose above, as labels, display_name and
        // external_contact_id. Code that still needs the originals has to read the stored row.
        row.erase("label_ids");
        row.erase("contact_name");
        row.erase("contact_handle");
        // What only an exact read of the conversation knows (a name the window does not carry).
        row.erase("exact_identity");
        return row;
    }

    // The nested form: the conversation, its customer contact and, when known, the business line.
    Json nestedRow(const Json &stored) const {
        const Json flat = flatRow(stored);
        // Turns a missing column into a JSON null, so the contact carries its phone and name keys
        // even when nothing is known.
        const auto column = [&flat](const char *key) {
            const auto found = flat.find(key);
            return found == flat.end() ? Json() : *found;
        };
        const QString channel = columnText(flat, "channel");
        Json contact{{"id", columnText(flat, "external_contact_id")},
                     {"provider", channel.isEmpty() ? QStringLiteral("whatsapp") : channel},
                     {"phone_e164", column("phone")},
                     {"display_name", column("display_name")}};
        Json nested{{"conversation", flat}, {"contact", contact}};
        // The connection id is looked up as stored. Without a match the "connection" key is left
        // out altogether, not set to null.
        const Json *connection = _connections.value(columnText(stored, "whatsapp_connection_id"));
        if (connection) nested["connection"] = *connection;
        return nested;
    }

private:
    QString agentName(const QString &agentId) const {
        // Agents are read from their table on each call and are not part of the row index, so a
        // changed display name shows at once without a rebuild. The price is a scan of the table
        // for each flat row that needs a name.
        if (!_server.tables().has(inboxSchema, QStringLiteral("agents"))) return {};
        for (const Json &agent : _server.tables().view(inboxSchema, QStringLiteral("agents")))
            if (columnText(agent, "id") == agentId) return columnText(agent, "display_name");
        return {};
    }

    StandinServer &_server;
    // Has to stay declared before _workspace. Members are initialised in declaration order, and
    // the constructor looks the workspace up with this member after the parameter has been moved
    // from.
    QString _workspaceId;
    const InboxRowsIndex::Workspace &_workspace;
    const QHash<QString, const Json *> &_labels;
    const QHash<QString, const Json *> &_connections;
};

// The list reconciles what it has loaded in keyset pages of up to 1024 rows and takes a shorter
// page for the end of the list: a smaller cap here would cut every reconcile of a long list short.
int clampedLimit(const Json &params, int fallback) {
    const auto found = params.find("p_limit");
    // A missing limit, or one that is not a JSON integer, such as the string "50", gives the
    // fallback. An integer is brought into range: 0 becomes 1 and 5000 becomes 1024.
    if (found == params.end() || !found->is_number_integer()) return fallback;
    return std::clamp(found->get<int>(), 1, 1024);
}

// Sorts, cuts at the cursor and then limits, in that order: a limit taken before the sort would
// keep arbitrary rows. The rows need their last_message_at and id columns, which stored and flat
// rows both have.
Json sortedWindow(std::vector<Json> rows, const Json &params) {
    const bool oldestFirst = truthy(params, "p_sort_oldest_first");
    // The id breaks ties between conversations with the same last message time. Without it, rows
    // with equal times would have no fixed order and a cursor could not tell which of them were
    // already sent.
    const auto key = [](const Json &row) { return std::make_pair(lastAt(row).value_or(Instant()), columnText(row, "id")); };
    std::sort(rows.begin(), rows.end(), [&](const Json &a, const Json &b) {
        return oldestFirst ? key(a) < key(b) : key(b) < key(a);
    });
    const auto cursorAt = Instant::parseIso8601(columnText(params, "p_cursor_last_created_at"), Instant::MissingOffset::utc);
    if (cursorAt) {
        const auto cursor = std::make_pair(*cursorAt, columnText(params, "p_cursor_conv_id"));
        // Keeps what lies strictly beyond the cursor in the sort direction. Newest first with the
        // cursor at (10:00, "b"), the rows (10:00, "a") and (09:59, "z") stay, while (10:00, "b")
        // and (10:00, "c") go. A cursor id without a readable time is ignored.
        std::erase_if(rows, [&](const Json &row) { return oldestFirst ? !(cursor < key(row)) : !(key(row) < cursor); });
    }
    Json window = Json::array();
    const int limit = clampedLimit(params, 30);
    for (int i = 0; i < int(rows.size()) && i < limit; ++i)
        window.push_back(rows[std::size_t(i)]);
    return window;
}

Json countsRow(const InboxModel &model, const InboxFilter &filter, const Caller &caller) {
    // All families start at zero, so the client finds each key even when no conversation belongs
    // to it.
    Json channels{{"all", 0}, {"whatsapp", 0}, {"messenger", 0}, {"webvisitor", 0}, {"members", 0}, {"norvane", 0}};
    qint64 total = 0, unread = 0, assigned = 0, mine = 0, unassigned = 0, open = 0, archived = 0, blacklisted = 0;
    for (const Json &row : model.conversations()) {
        // The channel filter is left out of this test on purpose and applied further down. With a
        // whatsapp filter over 3 whatsapp and 2 messenger rows, the channels read all 5, whatsapp
        // 3 and messenger 2, while the total is 3.
        if (!matches(row, filter, caller, false)) continue;
        const auto channel = inboxChannel(columnText(row, "channel"));
        if (channel) {
            channels[channel->toStdString()] = channels[channel->toStdString()].get<qint64>() + 1;
            channels["all"] = channels["all"].get<qint64>() + 1;
        }
        // From here on the numbers follow the channel filter. Moving this above the channel counts
        // would leave the other families at zero whenever one is selected.
        if (filter.channel && channel != filter.channel) continue;
        ++total;
        if (unreadCount(row) > 0) ++unread;
        const QString assignee = assignedId(row);
        if (assignee.isEmpty()) ++unassigned;
        else ++assigned;
        if (caller.agentIds.contains(assignee)) ++mine;
        if (columnText(row, "status").toLower() == QLatin1String("open")) ++open;
        if (truthy(row, "is_archived") || truthy(row, "archived")) ++archived;
        if (truthy(row, "is_blacklisted")) ++blacklisted;
    }
    return Json{{"ok", true},
                {"contract_version", "kavelin_confidential_counts_v2"},
                {"plan_version", "direct_visible_v1"},
                {"counts",
                 {{"total", total},
                  {"unread", unread},
                  {"assigned", assigned},
                  {"mine", mine},
                  {"unassigned", unassigned},
                  {"open", open},
                  {"archived", archived},
                  {"blacklisted", blacklisted},
                  {"channels", channels}}}};
}

// The names a window call may send. A new parameter has to be added here as well as read by the
// code, since checkParameters refuses any name that is not listed.
const QStringList windowParameters{
    QStringLiteral("p_workspace_id"), QStringLiteral("p_scope"),      QStringLiteral("p_channel"),
    QStringLiteral("p_from"),         QStringLiteral("p_to"),         QStringLiteral("p_status"),
    QStringLiteral("p_assignment"),   QStringLiteral("p_label_ids"),  QStringLiteral("p_unread_only"),
    QStringLiteral("p_limit"),        QStringLiteral("p_cursor_last_created_at"), QStringLiteral("p_cursor_conv_id"),
    QStringLiteral("p_sort_oldest_first")};
// Shared by both counter RPCs, so each accepts the label array as well as the single label id.
const QStringList countsParameters{
    QStringLiteral("p_workspace_id"), QStringLiteral("p_channel"),     QStringLiteral("p_status"),
    QStringLiteral("p_assignment"),   QStringLiteral("p_label_ids"),   QStringLiteral("p_label_id"),
    QStringLiteral("p_unread_only"),  QStringLiteral("p_search"),      QStringLiteral("p_sort_oldest_first"),
    QStringLiteral("p_from"),         QStringLiteral("p_to")};

using InboxHandler = std::function<Response(const Json &params, const InboxModel &model, const Caller &caller)>;

// Wraps an RPC body with the steps all inbox calls share, so a body runs just for an accepted
// call. The handler keeps a plain pointer to the server, which must outlive it, and shares
// ownership of the index with the other handlers.
Handler inboxHandler(StandinServer &server, std::shared_ptr<InboxRowsIndex> rows, QStringList allowed, InboxHandler body) {
    StandinServer *self = &server;
    return [self, rows = std::move(rows), allowed = std::move(allowed), body = std::move(body)](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        if (auto refused = checkParameters(params, allowed)) return *refused;
        // Lowered once here; the agent check and the index's workspace keys rely on this form.
        const QString workspaceId = columnText(params, "p_workspace_id").toLower();
        Caller caller;
        if (auto refused = checkCaller(*self, request, workspaceId, caller)) return *refused;
        // Has to run before the model is built, because the model takes references into the index.
        // Coming after the two checks, it also spares refused calls the cost of a rebuild.
        rows->refresh(*self);
        return body(params, InboxModel(*self, workspaceId, *rows), caller);
    };
}


// --- Message history: live rows newest first, and an archive behind them.

const QStringList liveMessageParameters{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id"),
                                        QStringLiteral("p_before"), QStringLiteral("p_limit")};
const QStringList archiveMessageParameters{QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id"),
                                           QStringLiteral("p_before"), QStringLiteral("p_limit"),
                                           QStringLiteral("p_window_days"), QStringLiteral("p_backtrack_max")};

// Gives a copy of the conversation, or nothing when the model's workspace does not hold it. The id
// must be in lower case, as the index keys are.
std::optional<Json> conversationOf(const InboxModel &model, const QString &conversationId) {
    if (const Json *row = model.conversation(conversationId)) return *row;
    return std::nullopt;
}

// A message row as the readers take it: its columns plus the workspace, channel, type and text.
Json messageRow(const Json &stored, const Json &conversation) {
    Json row = stored;
    // The workspace always comes from the conversation, even when the message row has one of its
    // own; the other columns are filled in just where the stored row lacks them.
    row["workspace_id"] = columnText(conversation, "workspace_id").toLower();
    if (!hasValue(stored, "channel")) row["channel"] = columnText(conversation, "channel");
    if (!hasValue(stored, "type")) row["type"] = "text";
    if (!hasValue(stored, "text") && hasValue(stored, "body")) row["text"] = *stored.find("body");
    // A message without a status gets a settled one by direction: "sent" for an outbound message,
    // "read" for any other.
    if (!hasValue(stored, "status")) row["status"] = columnText(stored, "direction") == QLatin1String("outbound") ? "sent" : "read";
    // The table keeps the author as "sender_name"; the projection names it for the screen.
    if (!hasValue(stored, "sender_display_name") && hasValue(stored, "sender_name"))
        row["sender_display_name"] = *stored.find("sender_name");
    // This flag tells the index which store a message belongs to and is not part of the answer.
    row.erase("archived");
    return row;
}

using MessageKey = std::pair<Instant, QString>;

// The sort key of a message, with the id to separate messages of the same instant. A time that
// cannot be read becomes a default Instant, so the row is kept and still has a place in the order.
MessageKey messageKey(const Json &row) {
    return {Instant::parseIso8601(columnText(row, "created_at"), Instant::MissingOffset::utc).value_or(Instant()),
            columnText(row, "id")};
}

// The archived history a local run seeds: 240 messages, one an hour, before the first live
// message of each older conversation. Made per conversation when asked; the archive table is
// filled from the same rows only when something reads it as a table.
struct SeededArchive {
    // What is needed to make one conversation's archive: its id, which the message ids are derived
    // from, and the time to count back from.
    struct Older {
        QString id;
        Instant firstAt; // its first live message
    };
    QList<Older> conversations;    // in table order
    QHash<QString, qsizetype> byId; // lower-case id: where in `conversations`

    Json rowsOf(const QString &conversationId) const {
        // A conversation that was not seeded gives an empty array, so callers need no separate
        // test.
        const auto found = byId.constFind(conversationId.toLower());
        return found == byId.constEnd() ? Json::array() : rowsOf(conversations[*found]);
    }
    static Json rowsOf(const Older &older) {
        Json rows = Json::array();
        const QString &id = older.id;
        const Instant *first = &older.firstAt;
        // i counts hours back from the first live message. i = 1 is one hour before it, inbound,
        // with number 240 in its text; i = 240 is ten days before it, outbound, with number 1. The
        // numbers thus rise with time. The ids depend on the conversation id and i alone, so
        // making the rows twice gives the same messages.
        for (int i = 1; i <= 240; ++i)
            rows.push_back(Json{{"id", uuid::v5(id, QStringLiteral("archive-%1").arg(i))},
                                {"conversation_id", id},
                                {"direction", i % 2 ? "inbound" : "outbound"},
                                {"body", QStringLiteral("Message archivé n°%1").arg(241 - i)},
                                {"created_at", first->plusMicros(-qint64(i) * 3'600'000'000LL).toIsoUtc()}});
        return rows;
    }
    // All seeded rows in one array, 240 for each listed conversation, so three of them give 720.
    // It serves as the filler of the deferred archive table.
    Json allRows() const {
        Json rows = Json::array();
        for (const Older &older : conversations)
            for (Json &row : rowsOf(older)) rows.push_back(std::move(row));
        return rows;
    }
};

// The message stores ordered for paging: per conversation, newest first by (created_at, id),
// each row's key read once. A store's part is rebuilt only after a write to it, so a page costs
// its own rows, not the table's.
class MessageHistoryIndex {
public:
    // A sort key kept beside a pointer to its row. The row is owned elsewhere, by a table or by
    // _seededRows, and must stay in place as long as the entry is used.
    struct Entry {
        MessageKey key;
        const Json *row;
    };
    using Entries = std::vector<Entry>;

    // The live rows of a conversation, and its archived ones (marked archived in the live store,
    // or in the archive store).
    const Entries &live(MemoryTables &tables, const QString &conversationId) {
        // The reference returned below lasts until the next rebuild, so callers should use it up
        // before the messages table is written again.
        refreshLive(tables);
        return entriesOf(_live, conversationId);
    }
    Entries archived(MemoryTables &tables, const QString &conversationId) {
        refreshLive(tables);
        // Both parts are already sorted newest first, which std::merge requires. The reference to
        // the marked rows survives the next call, since archiveOf changes just the archive's own
        // maps. The result is returned by value because it combines two sources.
        const Entries &marked = entriesOf(_markedArchived, conversationId);
        const Entries &stored = archiveOf(tables, conversationId);
        Entries merged;
        merged.reserve(marked.size() + stored.size());
        std::merge(marked.begin(), marked.end(), stored.begin(), stored.end(), std::back_inserter(merged), newerFirst);
        return merged;
    }

    void setSeededArchive(std::shared_ptr<const SeededArchive> seeded) { _seeded = std::move(seeded); }

private:
    // The operands are swapped to get a descending order. Sorting and merging must use this same
    // comparison.
    static bool newerFirst(const Entry &a, const Entry &b) { return b.key < a.key; }

    static const Entries &entriesOf(const QHash<QString, Entries> &index, const QString &conversationId) {
        static const Entries none;
        const auto found = index.constFind(conversationId);
        return found == index.constEnd() ? none : *found;
    }

    static void add(QHash<QString, Entries> &index, const Json &stored) {
        // Stores the row's address, so the argument has to be the table's own element and not a
        // temporary.
        index[columnText(stored, "conversation_id").toLower()].push_back(Entry{messageKey(stored), &stored});
    }

    static void sort(QHash<QString, Entries> &index) {
        for (Entries &entries : index) std::stable_sort(entries.begin(), entries.end(), newerFirst);
    }

    // One table feeds both maps, because a row's "archived" flag decides which it belongs in. They
    // are rebuilt together, so a message whose flag changes moves from one to the other and is not
    // found in both.
    void refreshLive(MemoryTables &tables) {
        const quint64 revision = tables.revision(inboxSchema, QStringLiteral("messages"));
        if (revision == _liveRevision) return;
        _live.clear();
        _markedArchived.clear();
        for (const Json &stored : tables.view(inboxSchema, QStringLiteral("messages")))
            if (stored.is_object()) add(truthy(stored, "archived") ? _markedArchived : _live, stored);
        sort(_live);
        sort(_markedArchived);
        _liveRevision = revision;
    }

    const Entries &archiveOf(MemoryTables &tables, const QString &conversationId) {
        const QString table = QStringLiteral("messages_archive");
        // While the table is still deferred, its rows come straight from the seeded archive, which
        // avoids filling the whole table for one conversation. Once it is no longer deferred, the
        // table is the source and the seeded maps are not consulted again.
        if (_seeded && tables.isDeferred(inboxSchema, table)) {
            // Still the seeded rows, never written: made for this conversation alone.
            auto made = _seededRows.find(conversationId);
            // A conversation's rows are made on the first request and kept. An empty result is
            // kept too, so an unseeded conversation is not looked up in the archive again.
            if (made == _seededRows.end()) {
                made = _seededRows.insert(conversationId, {});
                for (const Json &row : _seeded->rowsOf(conversationId)) made->push_back(row);
                Entries &entries = _seededEntries[conversationId];
                // The entries are made after all rows are in the vector. Taking addresses while it
                // still grows would leave them dangling when it reallocates.
                for (const Json &row : *made) entries.push_back(Entry{messageKey(row), &row});
                std::stable_sort(entries.begin(), entries.end(), newerFirst);
            }
            return entriesOf(_seededEntries, conversationId);
        }
        const quint64 revision = tables.revision(inboxSchema, table);
        // Reached when the archive is an ordinary table. It has its own revision, so writes to
        // live messages do not cause the archive to be sorted again.
        if (revision != _archiveRevision) {
            _archive.clear();
            for (const Json &stored : tables.view(inboxSchema, table))
                if (stored.is_object()) add(_archive, stored);
            sort(_archive);
            _archiveRevision = revision;
        }
        return entriesOf(_archive, conversationId);
    }

    quint64 _liveRevision = 0;
    quint64 _archiveRevision = 0;
    QHash<QString, Entries> _live;
    QHash<QString, Entries> _markedArchived;
    QHash<QString, Entries> _archive;
    std::shared_ptr<const SeededArchive> _seeded;
    // The hash may move its vectors as it grows, but moving a vector leaves its elements where
    // they are, so the pointers hold. A vector must not be changed once its entries exist.
    QHash<QString, std::vector<Json>> _seededRows; // the rows the entries below point to
    QHash<QString, Entries> _seededEntries;
};

// The conversation's messages of one store, newest first, older than `before` when given: at
// most `count` of them.
std::vector<Json> historyRows(MessageHistoryIndex &index, StandinServer &server, const InboxModel &model,
                              const Json &params, bool archived, int count) {
    std::vector<Json> rows;
    const QString conversationId = columnText(params, "p_conversation_id").toLower();
    const auto conversation = conversationOf(model, conversationId);
    // The lookup covers the caller's workspace alone, so a conversation id from another workspace
    // gives an empty page and not that workspace's messages.
    if (!conversation) return rows;
    const auto before = Instant::parseIso8601(columnText(params, "p_before"), Instant::MissingOffset::utc);
    const auto take = [&](const MessageHistoryIndex::Entries &entries) {
        for (const MessageHistoryIndex::Entry &entry : entries) {
            if (int(rows.size()) >= count) break;
            // Strictly older than the bound, so a page asked for with the previous page's last
            // time does not repeat the message it ended on. Newer entries are skipped without
            // counting towards the limit.
            if (before && !(entry.key.first < *before)) continue;
            rows.push_back(messageRow(*entry.row, *conversation));
        }
    };
    if (archived) take(index.archived(server.tables(), conversationId));
    else take(index.live(server.tables(), conversationId));
    return rows;
}

int historyLimit(const Json &params) {
    const auto found = params.find("p_limit");
    const int limit = found != params.end() && found->is_number_integer() ? found->get<int>() : 100;
    // 100 is both the default and the ceiling: a limit of 500 gives 100, and 0 or a negative one
    // gives 1.
    return std::clamp(limit, 1, 100);
}

// Older conversations get a long archived history for local runs (see `SeededArchive`).
void seedArchivedHistory(StandinServer &server, MessageHistoryIndex &index) {
    // An archive table that is already there is left as it is, and no rows are seeded beside it.
    if (server.tables().has(inboxSchema, QStringLiteral("messages_archive"))) return;
    // The earliest readable message time of each conversation. Messages without one are passed
    // over, since they cannot mark where the archive should end.
    QHash<QString, Instant> firstAt;
    for (const Json &message : server.tables().view(inboxSchema, QStringLiteral("messages"))) {
        const auto at = Instant::parseIso8601(columnText(message, "created_at"), Instant::MissingOffset::utc);
        if (!at) continue;
        const QString conversationId = columnText(message, "conversation_id");
        const auto known = firstAt.find(conversationId);
        if (known == firstAt.end()) firstAt.insert(conversationId, *at);
        else if (*at < *known) *known = *at;
    }
    auto seeded = std::make_shared<SeededArchive>();
    for (const Json &conversation : server.tables().view(inboxSchema, QStringLiteral("conversations"))) {
        const QString status = columnText(conversation, "status").toLower();
        // Just conversations marked done or closed count as older ones and get a seeded history.
        if (status != QLatin1String("done") && status != QLatin1String("closed")) continue;
        const QString id = columnText(conversation, "id");
        // The id serves as the namespace for the version 5 uuids of the seeded messages, so it has
        // to be a uuid itself.
        if (!uuid::isUuid(id)) continue;
        const auto first = firstAt.constFind(id);
        // Without a dated live message there is no point in time to count back from.
        if (first == firstAt.constEnd()) continue;
        // The current size is the position the next append will take, so this line has to come
        // before it.
        seeded->byId.insert(id.toLower(), seeded->conversations.size());
        seeded->conversations.append({id, *first});
    }
    // The index and the deferred table share one seeded archive, so a history page and a read of
    // the table give the same messages. Shared ownership keeps it alive for whichever needs it
    // longer.
    index.setSeededArchive(seeded);
    server.tables().setDeferred(inboxSchema, QStringLiteral("messages_archive"), [seeded]() { return seeded->allRows(); });
}

} // namespace inboxrpcs

void installInboxRpcs(StandinServer &server) {
    using namespace inboxrpcs;
    // One index for all the handlers below, so a table write costs one rebuild and not one for
    // each RPC.
    const auto rowsIndex = std::make_shared<InboxRowsIndex>();
    // The workspace actions the inbox calls have their own file.
    installWorkspaceActionRpcs(server);

    // A window answers {rows: [flat rows]}.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_window_v2"),
                 inboxHandler(server, rowsIndex, windowParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  InboxFilter filter = InboxFilter::from_(params);
                                  filter.search.clear();
                                  std::vector<Json> rows;
                                  for (const Json &row : model.conversations()) {
                                      // Filters the stored row before flattening it: flatRow drops
                                      // the label ids that matches reads, and rows that fail cost
                                      // no copy.
                                      if (!matches(row, filter, caller, true)) continue;
                                      Json flat = model.flatRow(row);
                                      // Whether the caller holds it, as the backend tells each agent.
                                      if (!hasValue(flat, "is_assigned_to_me"))
                                          flat["is_assigned_to_me"] = caller.agentIds.contains(assignedId(row));
                                      rows.push_back(std::move(flat));
                                  }
                                  // The page is cut here, after all matching rows are collected,
                                  // because the newest ones can be anywhere in the table.
                                  return Response::json(Json{{"rows", sortedWindow(std::move(rows), params)}});
                              }),
                 inboxSchema);

    // A search answers a list of nested {conversation, contact[, connection]} rows.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_search_v2"),
                 inboxHandler(server, rowsIndex, {QStringLiteral("p_workspace_id"), QStringLiteral("p_query"), QStringLiteral("p_limit")},
                              [](const Json &params, const InboxModel &model, const Caller &) {
                                  // An empty query has to give an empty answer. matchesSearch
                                  // takes an empty needle as a match for each row, so without the
                                  // test below the whole workspace would be listed.
                                  const QString query = columnText(params, "p_query").toLower();
                                  std::vector<Json> rows;
                                  if (!query.isEmpty())
                                      for (const Json &row : model.conversations())
                                          if (matchesSearch(row, query)) rows.push_back(row);
                                  // A fresh parameter object with just the limit goes in, so a
                                  // search is sorted newest first and has no cursor. The limit is
                                  // 50 when the call names none.
                                  Json window = sortedWindow(std::move(rows), Json{{"p_limit", clampedLimit(params, 50)}});
                                  Json answer = Json::array();
                                  for (const Json &row : window)
                                      answer.push_back(model.nestedRow(row));
                                  return Response::json(answer);
                              }),
                 inboxSchema);

    // One conversation answers {row: flat row}, or an empty map when it is not visible.
    server.onRpc(QStringLiteral("kavelin_confidential_conversation_v2"),
                 inboxHandler(server, rowsIndex, {QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id")},
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  const QString wanted = columnText(params, "p_conversation_id").toLower();
                                  for (const Json &row : model.conversations()) {
                                      if (columnText(row, "id").toLower() != wanted) continue;
                                      Json flat = model.flatRow(row);
                                      // Whether the caller holds it, as in the window's rows.
                                      if (!hasValue(flat, "is_assigned_to_me"))
                                          flat["is_assigned_to_me"] = caller.agentIds.contains(assignedId(row));
                                      // The exact identity's fields are written last and so
                                      // replace values of the same name in the flat row. They are
                                      // read from the stored row because flatRow has already
                                      // removed that column.
                                      if (const auto exact = row.find("exact_identity"); exact != row.end() && exact->is_object())
                                          for (auto it = exact->begin(); it != exact->end(); ++it) flat[it.key()] = it.value();
                                      return Response::json(Json{{"row", flat}});
                                  }
                                  // Reached when no conversation of the workspace has the wanted
                                  // id. An unknown id is therefore a successful answer without a
                                  // "row" key, not an error.
                                  return Response::json(Json::object());
                              }),
                 inboxSchema);

    // Counters: the single-label RPC answers as a set of one row, the multi-label one as a map.
    server.onRpc(QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
                 inboxHandler(server, rowsIndex, countsParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  return Response::json(
                                      Json::array({countsRow(model, InboxFilter::from_(params), caller)}));
                              }),
                 inboxSchema);
    server.onRpc(QStringLiteral("kavelin_workspace_inbox_counts_multi_v1"),
                 inboxHandler(server, rowsIndex, countsParameters,
                              [](const Json &params, const InboxModel &model, const Caller &caller) {
                                  return Response::json(countsRow(model, InboxFilter::from_(params), caller));
                              }),
                 inboxSchema);

    // Live messages: {rows, has_more, next_before_created_at, next_before_id}, newest first.
    StandinServer *self = &server;
    // Shared by the live and the archive handler, as both read the messages table: the archive
    // also includes live rows that are marked archived.
    const auto history = std::make_shared<MessageHistoryIndex>();
    server.onRpc(QStringLiteral("kavelin_confidential_messages_v2"),
                 inboxHandler(server, rowsIndex, liveMessageParameters,
                              [self, history](const Json &params, const InboxModel &model, const Caller &) {
                                  const int limit = historyLimit(params);
                                  // Asks for one row more than the page holds, just to learn
                                  // whether more exist. With a limit of 100, 101 rows found mean a
                                  // page of 100 and has_more true; exactly 100 found mean has_more
                                  // false.
                                  const std::vector<Json> rows = historyRows(*history, *self, model, params, false, limit + 1);
                                  Json page = Json::array();
                                  for (std::size_t i = 0; i < rows.size() && int(i) < limit; ++i) page.push_back(rows[i]);
                                  const bool more = int(rows.size()) > limit;
                                  Json answer{{"rows", page}, {"has_more", more}};
                                  // The cursor names the last row sent, the oldest of the page,
                                  // and not the extra row, which was never shown. On the last page
                                  // the two cursor keys are absent.
                                  if (more && !page.empty()) {
                                      answer["next_before_created_at"] = page.back()["created_at"];
                                      answer["next_before_id"] = page.back()["id"];
                                  }
                                  return Response::json(answer);
                              }),
                 inboxSchema);

    // The archive: {messages, exhausted, next_before, next_before_message_id}.
    server.onRpc(QStringLiteral("kavelin_confidential_messages_archive_v2"),
                 inboxHandler(server, rowsIndex, archiveMessageParameters,
                              [self, history](const Json &params, const InboxModel &model, const Caller &) {
                                  const int limit = historyLimit(params);
                                  const std::vector<Json> rows = historyRows(*history, *self, model, params, true, limit + 1);
                                  Json page = Json::array();
                                  for (std::size_t i = 0; i < rows.size() && int(i) < limit; ++i) page.push_back(rows[i]);
                                  // The reverse of has_more, from the same extra row: 100 rows for
                                  // a limit of 100 mean the archive is exhausted, 101 mean it is
                                  // not.
                                  const bool exhausted = int(rows.size()) <= limit;
                                  // Here the cursor keys are present as null on the last page,
                                  // unlike the live answer, which leaves them out.
                                  Json answer{{"messages", page}, {"exhausted", exhausted},
                                              {"next_before", nullptr}, {"next_before_message_id", nullptr}};
                                  if (!exhausted && !page.empty()) {
                                      answer["next_before"] = page.back()["created_at"];
                                      answer["next_before_message_id"] = page.back()["id"];
                                  }
                                  return Response::json(answer);
                              }),
                 inboxSchema);
    // The handlers already hold this same history object, so the archive set here reaches them.
    // The messages and conversations are read now, and a conversation closed later gets no seeded
    // history.
    seedArchivedHistory(server, *history);
    // The label catalog's revision per workspace, which the client's label live sync reads and
    // listens to.
    if (!server.tables().has(inboxSchema, QStringLiteral("kavelin_workspace_invalidation"))) {
        // Each workspace row with an id starts at catalogue revision 1. Without a workspaces table
        // the new table is still created, with no rows in it.
        Json revisions = Json::array();
        if (server.tables().has(inboxSchema, QStringLiteral("workspaces")))
            for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), inboxSchema))
                if (workspace.is_object() && hasValue(workspace, "id"))
                    revisions.push_back(Json{{"workspace_id", workspace["id"]}, {"catalog_revision", 1}});
        server.setTable(QStringLiteral("kavelin_workspace_invalidation"), revisions, inboxSchema,
                        {QStringLiteral("workspace_id")});
    }
}

} // namespace standin
