/*
 * Answers the support inbox functions of the chat schema from the server's in-memory tables. The
 * install functions at the end register one handler per function name; a handler checks its
 * parameters where it takes any, turns the bearer token into a Caller, then picks, orders and
 * shapes rows of the conversations table. Windows, counts and change feeds share WindowFilter, so
 * they agree on which conversations belong to a view. The two look-ups by id share one
 * SupportRowsIndex, which has to be refreshed before it is asked anything.
 */
#include "standin/rpc/support_inbox_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace standin {
namespace supportinboxrpcs {

// The schema whose tables are read here and under which the handlers are registered.
const QString kChat = QStringLiteral("chat");
// Name space of the derived contact and member ids. A v5 id is a hash of this value and a name, so
// the same name gives the same id on each run, and changing this value changes all the derived
// ids.
const QString kNamespace = QStringLiteral("5b1f7c2e-9d04-4e6a-8c3b-2a7e1d0f4b21");
// The fixed seeded WhatsApp conversation whose business number nobody recorded.
const char *const kUnknownSenderConversation = "c0a80001-0000-4000-8000-000000000004";

// Reads a field as text whatever scalar it was stored as: 42 becomes "42" and true becomes "true".
// A missing field, null, a fraction, an array or an object all give an empty string, so callers
// cannot tell these apart from a stored empty text.
QString text(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || found->is_null()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    if (found->is_boolean()) return found->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// An empty or missing field gives no instant. A time written without an offset is read as UTC, so
// stored rows and request parameters compare on the same scale.
std::optional<Instant> timeOf(const Json &row, const char *key) {
    const QString value = text(row, key);
    if (value.isEmpty()) return std::nullopt;
    return Instant::parseIso8601(value, Instant::MissingOffset::utc);
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Who is asking and where they may look. An empty agentByWorkspace is what the handlers answer
// with 403, whether the token failed or the user has no active agent.
struct Caller {
    QString userId;
    QHash<QString, QString> agentByWorkspace; // workspace id (lower case) -> the caller's agent id
};

// Resolves the token to a user and then to that user's agents. Each failure returns the caller as
// filled so far, with no workspace in it, so handlers need just one test for all of these cases.
Caller callerOf(StandinServer &server, const Request &request) {
    Caller caller;
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return caller;
    caller.userId = text(claims, "sub");
    if (caller.userId.isEmpty()) return caller;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) {
        if (text(agent, "user_id") != caller.userId) continue;
        // A null flag leaves the agent in. A stored value other than true, such as false, takes
        // the workspace away from the caller.
        if (hasValue(agent, "active") && !agent["active"].is_null() && agent["active"] != Json(true)) continue;
        // Keys are lowered because workspace ids are compared as text, so each look-up has to
        // lower its id too. If a user has two active agents in one workspace, the later row
        // replaces the earlier one.
        caller.agentByWorkspace.insert(text(agent, "workspace_id").toLower(), text(agent, "id"));
    }
    return caller;
}

// Returns the refusal for the first parameter name outside the allowed list, or nothing when all
// names are known. Values are not looked at here. The 404 mimics PostgREST, which picks a function
// by its parameter names and reports an unknown name as a missing function.
std::optional<Response> checkParameters(const Json &params, const QStringList &allowed, const QString &name) {
    for (auto entry = params.begin(); entry != params.end(); ++entry) {
        const QString key = QString::fromStdString(entry.key());
        if (!allowed.contains(key))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function chat.%1 with parameter %2 in the schema cache")
                              .arg(name, key));
    }
    return std::nullopt;
}

// Brings the spellings of a channel to one form. It has to be applied to both sides of a
// comparison: the scope " Visitor" and the stored channel "visitors" both become "webvisitor" and
// so match. Names it does not know pass through trimmed and lowered.
QString normalizedChannel(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value == QLatin1String("visitors") || value == QLatin1String("visitor")) return QStringLiteral("webvisitor");
    if (value == QLatin1String("member") || value == QLatin1String("support")) return QStringLiteral("members");
    return value;
}

// A stored contact id wins; otherwise the id is hashed from the contact handle. Conversations with
// the same handle therefore share one contact id without anything being written to the table.
QString externalContactIdOf(const Json &conversation) {
    const QString own = text(conversation, "external_contact_id");
    if (!own.isEmpty()) return own;
    return uuid::v5(kNamespace, QStringLiteral("contact/") + text(conversation, "contact_handle"));
}

// Strips everything but digits, so spellings of one number compare equal: "+237 6 99 00 00 01"
// becomes "237699000001". Text without digits gives an empty string.
QString digitsOf(const QString &phone) {
    QString digits;
    for (const QChar c : phone)
        if (c.isDigit()) digits.append(c);
    return digits;
}

// The stored conversations keyed by what the look-ups ask for: id, external contact and phone
// digits, as positions in the table. Worked out again only after a write to the table, so a
// look-up costs its own answer, not a pass over every conversation (the contact id is a hash).
class SupportRowsIndex {
public:
    // Has to be called before the other methods in each request, since they answer from the last
    // build. The rows it returns are the ones the positions refer to, so positions must not be
    // kept across a write to the table.
    const std::vector<Json> &refresh(MemoryTables &tables) {
        const std::vector<Json> &rows = tables.view(kChat, QStringLiteral("conversations"));
        const quint64 revision = tables.revision(kChat, QStringLiteral("conversations"));
        // The size is compared along with the revision, so a table of another length also forces a
        // new build.
        if (_built && revision == _revision && rows.size() == _size) return rows;
        _byId.clear();
        _byContact.clear();
        _byPhone.clear();
        // One slot per table row, including rows skipped below, so that a table position can be
        // used directly as an index into _contactOf.
        _contactOf.assign(rows.size(), QString());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json &conversation = rows[i];
            if (!conversation.is_object()) continue;
            const QString id = text(conversation, "id");
            // When two rows carry the same id the first one in the table answers for it; a plain
            // insert would let the last one win.
            if (!_byId.contains(id)) _byId.insert(id, i);
            _contactOf[i] = externalContactIdOf(conversation);
            // A contact may have several conversations, so each key holds a list, filled in table
            // order.
            _byContact[_contactOf[i]].push_back(i);
            const QString phone = digitsOf(text(conversation, "contact_phone"));
            // Rows without phone digits stay out of the phone index. Otherwise they would all
            // gather under the empty key and an empty phone in a request would match them all.
            if (!phone.isEmpty()) _byPhone[phone].push_back(i);
        }
        _revision = revision;
        _size = rows.size();
        _built = true;
        return rows;
    }

    // Gives nothing for an unknown id, which lets callers pass ids straight from a request.
    std::optional<std::size_t> positionOf(const QString &id) const {
        const auto found = _byId.constFind(id);
        return found == _byId.constEnd() ? std::nullopt : std::optional<std::size_t>(*found);
    }
    // The position must come from the current build, as there is no range check. The reference
    // lasts until the next rebuild, which replaces the strings.
    const QString &contactAt(std::size_t position) const { return _contactOf[position]; }
    // Positions of the rows with one of the contact ids or phone digits, in table order.
    std::vector<std::size_t> matching(const QSet<QString> &contacts, const QSet<QString> &phones) const {
        std::vector<std::size_t> positions;
        for (const QString &contact : contacts)
            if (const auto found = _byContact.constFind(contact); found != _byContact.constEnd())
                positions.insert(positions.end(), found->begin(), found->end());
        for (const QString &phone : phones)
            if (const auto found = _byPhone.constFind(phone); found != _byPhone.constEnd())
                positions.insert(positions.end(), found->begin(), found->end());
        // A conversation can be found by its contact id and again by its phone. Sorting puts equal
        // positions side by side, which std::unique needs to drop the repeats, and also restores
        // table order after the unordered walk over the sets.
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        return positions;
    }

private:
    // Tells an index that was not built yet from one built over an empty table, where revision and
    // size could both still be zero.
    bool _built = false;
    quint64 _revision = 0;
    std::size_t _size = 0;
    QHash<QString, std::size_t> _byId;
    QHash<QString, std::vector<std::size_t>> _byContact;
    QHash<QString, std::vector<std::size_t>> _byPhone;
    // The contact id of each row by table position, kept so that the hash is worked out once per
    // build.
    std::vector<QString> _contactOf;
};

// The stored time doubles as the flag: any non-empty value counts, without being parsed. Clearing
// the field lifts the blacklisting.
bool isBlacklisted(const Json &conversation) {
    return !text(conversation, "blacklisted_at").isEmpty();
}

// Either a finishing status or the flag archived set to exactly true is enough, so a row whose
// status is still "open" counts as archived when the flag is set.
bool isArchived(const Json &conversation) {
    const QString status = text(conversation, "status").toLower();
    return status == QLatin1String("done") || status == QLatin1String("closed") || status == QLatin1String("archived") ||
           status == QLatin1String("resolved") || json::member(conversation, "archived") == Json(true);
}

// Active and history take the same branches in cursorTimeOf, admits and windowRpc, so the same
// parameters select the same rows for both. Archive and blacklist have their own time and their
// own membership rule.
enum class Window { active, history, archive, blacklist };

// The instant a window orders and pages its rows by.
std::optional<Instant> cursorTimeOf(const Json &conversation, Window window) {
    switch (window) {
    case Window::archive:
        // Rows archived by status may lack archived_at; they take their last update instead, so
        // they still get a place in the order.
        if (auto at = timeOf(conversation, "archived_at")) return at;
        return timeOf(conversation, "updated_at");
    case Window::blacklist:
        // There is no fallback here. A row without a usable blacklisted_at has no cursor time, and
        // admits then drops it.
        return timeOf(conversation, "blacklisted_at");
    default:
        // A conversation without a last message is placed by its last update. With neither time it
        // appears in no window.
        if (auto at = timeOf(conversation, "last_message_at")) return at;
        return timeOf(conversation, "updated_at");
    }
}

// Expects the wanted status already trimmed and lowered, as WindowFilter::of does; just the row's
// own status is lowered here.
bool statusMatches(const Json &conversation, const QString &status) {
    if (status.isEmpty() || status == QLatin1String("all")) return true;
    const QString own = text(conversation, "status").toLower();
    // "open" is a group that takes in pending rows as well, while asking for "pending" reaches the
    // exact comparison at the end and returns pending rows alone.
    if (status == QLatin1String("open")) return own == QLatin1String("open") || own == QLatin1String("pending");
    // All these words mean the same group, so asking for "closed" also returns rows whose status
    // is "done" or whose archived flag is set.
    if (status == QLatin1String("archive") || status == QLatin1String("archived") || status == QLatin1String("closed") ||
        status == QLatin1String("done") || status == QLatin1String("resolved"))
        return isArchived(conversation);
    if (status == QLatin1String("blacklist") || status == QLatin1String("blacklisted")) return isBlacklisted(conversation);
    return own == status;
}

// What a window or counts function keeps of the stored conversations: the caller's workspaces,
// the scope, the range of the window's cursor time, its status rules, the assignment and labels.
struct WindowFilter {
    Window window = Window::active;
    // Empty or "all" means no restriction by channel.
    QString scope;
    // Both ends are inclusive and apply to the window's cursor time, not to one fixed column: in
    // the archive window they limit the archiving time, in the active window the last message
    // time.
    std::optional<Instant> from;
    std::optional<Instant> to;
    QString status;
    // Two values restrict the rows, "unassigned" and "assigned_to_me". Any other text lets all
    // assignments through.
    QString assignment;
    // One shared label is enough for a row to be kept. An empty set switches the label test off.
    QSet<QString> labels;
    bool unreadOnly = false; // the counts functions only

    // Reads the parameters that the functions have in common and cleans them once, so that admits
    // can compare without repeating it per row. It leaves unreadOnly at false; countsRpc sets that
    // itself afterwards.
    static WindowFilter of(const Json &params, Window window) {
        WindowFilter f;
        f.window = window;
        f.scope = normalizedChannel(text(params, "p_scope"));
        f.from = timeOf(params, "p_from");
        f.to = timeOf(params, "p_to");
        f.status = text(params, "p_status").trimmed().toLower();
        f.assignment = text(params, "p_assignment").trimmed().toLower();
        // A value that is not an array leaves the labels empty and so does not restrict anything.
        // Entries that are not strings are dropped.
        if (params.contains("p_label_ids") && params["p_label_ids"].is_array())
            for (const Json &label : params["p_label_ids"])
                if (label.is_string()) f.labels.insert(QString::fromStdString(label.get<std::string>()));
        return f;
    }

    // The conversation's cursor time when the window keeps it.
    std::optional<Instant> admits(const Json &conversation, const Caller &caller) const {
        const QString workspace = text(conversation, "workspace_id").toLower();
        // Rows outside the caller's workspaces are turned away before any other rule. Counts and
        // windows rely on this test alone to keep other workspaces' conversations out of their
        // answers.
        if (!caller.agentByWorkspace.contains(workspace)) return std::nullopt;
        if (!scope.isEmpty() && scope != QLatin1String("all") && normalizedChannel(text(conversation, "channel")) != scope)
            return std::nullopt;
        // A row that cannot be placed in time cannot be ordered or paged, so it is dropped even
        // when no range was asked for.
        const auto at = cursorTimeOf(conversation, window);
        if (!at) return std::nullopt;
        if (from && *at < *from) return std::nullopt;
        if (to && *at > *to) return std::nullopt;
        switch (window) {
        case Window::blacklist:
            if (!isBlacklisted(conversation)) return std::nullopt;
            break;
        case Window::archive:
            // Blacklisting outranks archiving: a conversation that is both shows up in the
            // blacklist window and not in the archive.
            if (!isArchived(conversation) || isBlacklisted(conversation)) return std::nullopt;
            break;
        default:
            // Blacklisted rows stay hidden unless the status names them. The status "all" does not
            // bring them back, although statusMatches alone would accept them.
            if (isBlacklisted(conversation) && status != QLatin1String("blacklist") && status != QLatin1String("blacklisted"))
                return std::nullopt;
            if (!statusMatches(conversation, status)) return std::nullopt;
        }
        const QString assigned = text(conversation, "assigned_agent_id");
        if (assignment == QLatin1String("unassigned") && !assigned.isEmpty()) return std::nullopt;
        // The comparison uses the agent id of the row's own workspace, because a user can have a
        // different agent id in each workspace.
        if (assignment == QLatin1String("assigned_to_me") && assigned != caller.agentByWorkspace.value(workspace))
            return std::nullopt;
        if (!labels.isEmpty()) {
            bool any = false;
            for (const Json &label : conversation.value("label_ids", Json::array()))
                if (label.is_string() && labels.contains(QString::fromStdString(label.get<std::string>()))) any = true;
            if (!any) return std::nullopt;
        }
        if (unreadOnly && conversation.value("unread_count", Json(0)).is_number_integer() &&
            conversation["unread_count"].get<qint64>() <= 0)
            return std::nullopt;
        return at;
    }
};

// The counters of one scope as the counts functions answer them, in the shape asked for.
Response countsRpc(StandinServer &server, const Request &request, const QString &name, Window window,
                   SupportCountsShape shape) {
    // The order of the checks decides which error a bad request gets: an unreadable body gives
    // 400, then an unknown parameter 404, then a caller without a workspace 403. The other
    // functions that take parameters follow the same order.
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    const QStringList allowed{QStringLiteral("p_scope"),     QStringLiteral("p_from"),   QStringLiteral("p_to"),
                              QStringLiteral("p_assignment"), QStringLiteral("p_label_ids"), QStringLiteral("p_status"),
                              QStringLiteral("p_unread_only")};
    if (auto refused = checkParameters(*params, allowed, name)) return *refused;
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(name));
    WindowFilter filter = WindowFilter::of(*params, window);
    // Just the JSON value true switches this on; the text "true" or the number 1 does not.
    filter.unreadOnly = params->value("p_unread_only", Json(false)) == Json(true);
    qint64 total = 0, live = 0, whatsapp = 0, messenger = 0, members = 0, mine = 0, unassigned = 0;
    for (const Json &conversation : server.tables().view(kChat, QStringLiteral("conversations"))) {
        if (!filter.admits(conversation, caller)) continue;
        // Counted before the channel is looked at, so a conversation on a channel without its own
        // counter still adds to the total. The channel counters can therefore sum to less than the
        // total.
        ++total;
        const QString channel = normalizedChannel(text(conversation, "channel"));
        if (channel == QLatin1String("webvisitor")) ++live;
        else if (channel == QLatin1String("whatsapp")) ++whatsapp;
        else if (channel == QLatin1String("messenger")) ++messenger;
        else if (channel == QLatin1String("members")) ++members;
        const QString assigned = text(conversation, "assigned_agent_id");
        // A conversation assigned to another agent adds to neither counter. Of 5 conversations
        // with 2 mine and 1 unassigned, the other 2 show in the total alone.
        if (assigned.isEmpty()) ++unassigned;
        else if (assigned == caller.agentByWorkspace.value(text(conversation, "workspace_id").toLower())) ++mine;
    }
    // The same numbers go out under different keys and layouts. Three shapes return from inside
    // the switch; counterRow leaves it and is built by the last statement of the function.
    switch (shape) {
    // One bare object, where the other shapes answer with an array.
    case SupportCountsShape::plainMap:
        return Response::json(Json{{"total", total}, {"webvisitor_count", live}, {"wa_count", whatsapp},
                                   {"fb_messenger_count", messenger}, {"members_count", members},
                                   {"assigned_count", mine}, {"unassigned", unassigned}});
    // One row per counter. There is no bucket for the total, and the assignment buckets overlap
    // the channel buckets, so adding up all rows counts conversations twice.
    case SupportCountsShape::bucketRows: {
        Json rows = Json::array();
        const std::pair<const char *, qint64> buckets[] = {{"webvisitor", live}, {"whatsapp", whatsapp},
                                                           {"messenger", messenger}, {"members", members},
                                                           {"assigned_to_me", mine}, {"unassigned", unassigned}};
        for (const auto &[bucket, count] : buckets) rows.push_back(Json{{"bucket", bucket}, {"conversation_count", count}});
        return Response::json(rows);
    }
    case SupportCountsShape::emptyRow:
        // A row that holds none of the counters. The checks above still apply, so a refused caller
        // gets the error and not this row.
        return Response::json(Json::array({Json{{"note", "no counters"}}}));
    case SupportCountsShape::counterRow:
        break;
    }
    return Response::json(Json::array({Json{{"total_count", total}, {"live_chat_count", live}, {"whatsapp_count", whatsapp},
                                            {"messenger_count", messenger}, {"member_count", members},
                                            {"assigned_to_me_count", mine}, {"unassigned_count", unassigned}}}));
}

// The conversations of the caller's workspaces in the scope whose row changed after
// `p_updated_after`, oldest change first, at most `p_limit`: each with whether the filter still
// keeps it and its window row.
Response updatedSinceRpc(StandinServer &server, const Request &request, const QString &name, Window window) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    const QStringList allowed{QStringLiteral("p_scope"),        QStringLiteral("p_channel"),   QStringLiteral("p_updated_after"),
                              QStringLiteral("p_from"),         QStringLiteral("p_to"),        QStringLiteral("p_assignment"),
                              QStringLiteral("p_label_ids"),    QStringLiteral("p_status"),    QStringLiteral("p_unread_only"),
                              QStringLiteral("p_limit")};
    if (auto refused = checkParameters(*params, allowed, name)) return *refused;
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(name));
    // The starting point is required: without a time that can be read there is no change feed to
    // answer, and the request ends with 400.
    const std::optional<Instant> after = timeOf(*params, "p_updated_after");
    if (!after) return refuse(400, "22007", QStringLiteral("invalid input syntax for type timestamp with time zone"));
    // The whole filter is not used to choose rows, just its scope. A conversation that was closed
    // or reassigned is still reported, with matches_query false, which tells the client that it
    // has left the view.
    const WindowFilter filter = WindowFilter::of(*params, window);
    const qint64 limit = std::clamp<qint64>(
        params->value("p_limit", Json(400)).is_number_integer() ? (*params)["p_limit"].get<qint64>() : 400, 1, 2000);
    // A changed row with its sort keys worked out once. The pointer refers into the table itself,
    // so the table must not change while the answer is being built.
    struct Changed {
        Instant at;
        QString id;
        const Json *row;
    };
    const std::vector<Json> &conversations = server.tables().view(kChat, QStringLiteral("conversations"));
    std::vector<Changed> changed;
    for (const Json &conversation : conversations) {
        const QString workspace = text(conversation, "workspace_id").toLower();
        if (!caller.agentByWorkspace.contains(workspace)) continue;
        // Scope is tested here as well as in admits, because rows of another channel should be
        // left out entirely and not be reported as no longer matching.
        if (!filter.scope.isEmpty() && filter.scope != QLatin1String("all") &&
            normalizedChannel(text(conversation, "channel")) != filter.scope)
            continue;
        const std::optional<Instant> updated = timeOf(conversation, "updated_at");
        // Strictly later, so a client that passes the updated_at of the last row it received does
        // not get that row again.
        if (!updated || *updated <= *after) continue;
        changed.push_back({*updated, text(conversation, "id"), &conversation});
    }
    // Oldest change first, with the id settling ties. When the limit cuts the list it is the
    // newest changes that are left off, and a client can go on from the last one it got.
    std::sort(changed.begin(), changed.end(),
              [](const Changed &a, const Changed &b) { return a.at != b.at ? a.at < b.at : a.id < b.id; });
    Json answer = Json::array();
    for (std::size_t i = 0; i < changed.size() && qint64(i) < limit; ++i) {
        const Json &conversation = *changed[i].row;
        const QString workspace = text(conversation, "workspace_id").toLower();
        answer.push_back(Json{{"conv_id", changed[i].id},
                              {"updated_at", changed[i].at.toIsoUtcMicros()},
                              {"last_message_at", conversation.value("last_message_at", Json(nullptr))},
                              {"matches_query", filter.admits(conversation, caller).has_value()},
                              {"payload", supportInboxRowOf(conversation, caller.agentByWorkspace.value(workspace))}});
    }
    return Response::json(answer);
}

Response windowRpc(StandinServer &server, const Request &request, Window window, const QString &name) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    // The accepted names depend on the window, and anything else is refused by checkParameters.
    // Sending p_status to the archive window, for example, gives the 404 for an unknown function.
    QStringList allowed{QStringLiteral("p_scope"), QStringLiteral("p_channel"), QStringLiteral("p_limit"),
                        QStringLiteral("p_cursor_last_created_at"), QStringLiteral("p_cursor_conv_id")};
    if (window != Window::blacklist)
        allowed << QStringLiteral("p_from") << QStringLiteral("p_to") << QStringLiteral("p_assignment")
                << QStringLiteral("p_label_ids");
    if (window == Window::active || window == Window::history)
        allowed << QStringLiteral("p_status") << QStringLiteral("p_unread_only");
    if (auto refused = checkParameters(*params, allowed, name)) return *refused;
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function %1").arg(name));

    const WindowFilter filter = WindowFilter::of(*params, window);
    const auto cursorAt = timeOf(*params, "p_cursor_last_created_at");
    const QString cursorId = text(*params, "p_cursor_conv_id");
    // The limit is held between 1 and 2000: 0 becomes 1 and 5000 becomes 2000. A value of another
    // type, such as the text "20", counts as 50.
    const qint64 limit = std::clamp<qint64>((*params).value("p_limit", Json(50)).is_number_integer()
                                                ? (*params)["p_limit"].get<qint64>()
                                                : 50,
                                            1, 2000);

    // The cursor time and id are kept beside the row because both the sort and the cursor test
    // need them. The pointer refers into the table, which must stay unchanged until the answer is
    // built.
    struct Candidate {
        Instant at;
        QString id;
        const Json *row;
    };
    const std::vector<Json> &conversations = server.tables().view(kChat, QStringLiteral("conversations"));
    std::vector<Candidate> rows;
    for (const Json &conversation : conversations) {
        const std::optional<Instant> at = filter.admits(conversation, caller);
        if (!at) continue;
        const QString id = text(conversation, "id");
        // Skips what earlier pages have shown. With the cursor at 10:00 and id "b", rows after
        // 10:00 are skipped, and so are "b" and "c" at 10:00, while "a" at 10:00 and everything
        // earlier remain. Without a cursor id, all rows at exactly 10:00 are kept.
        if (cursorAt && (*at > *cursorAt || (*at == *cursorAt && !cursorId.isEmpty() && id >= cursorId))) continue;
        rows.push_back({*at, id, &conversation});
    }
    // Newest first, then the larger id first. The cursor test above assumes exactly this order;
    // changing one without the other would make pages repeat or miss rows.
    std::sort(rows.begin(), rows.end(), [](const Candidate &a, const Candidate &b) {
        return a.at != b.at ? a.at > b.at : a.id > b.id;
    });
    Json answer = Json::array();
    for (std::size_t i = 0; i < rows.size() && qint64(i) < limit; ++i) {
        // The caller's agent id is looked up per row, since one page can mix conversations from
        // several workspaces.
        const QString workspace = text(*rows[i].row, "workspace_id").toLower();
        answer.push_back(supportInboxRowOf(*rows[i].row, caller.agentByWorkspace.value(workspace)));
    }
    return Response::json(answer);
}

// The settings row used when no settings table has been set up. Just the time zone varies here;
// settingsRpc may still replace the FIFO mode.
Json settingsDefaults(const QString &zone) {
    return Json{{"cache_clear_cooldown_seconds", 21600},
                {"conversation_refresh_debounce_ms", 320},
                {"delta_sync_limit", 400},
                {"list_stale_after_seconds", 300},
                {"archive_page_size", 24},
                {"hot_recent_hours", 24},
                {"support_keyset_page_size_initial", 2},
                {"support_keyset_page_size_min", 2},
                {"support_keyset_page_size_max", 1024},
                {"support_keyset_timeout_ms", 12000},
                {"support_keyset_ramp_enabled", true},
                {"support_fifo_mode", "soft"},
                {"fifo_helper_enabled", true},
                {"kavelin_timezone", zone}};
}

Response settingsRpc(StandinServer &server, const Request &request) {
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function support_inbox_settings_v1"));
    // An existing table takes over completely. Its first row is answered as stored, without
    // filling in defaults, and an empty table gives an empty array.
    if (server.tables().has(kChat, QStringLiteral("support_inbox_settings"))) {
        const Json rows = server.tableRows(QStringLiteral("support_inbox_settings"), kChat);
        return Response::json(rows.is_array() && !rows.empty() ? Json::array({rows.front()}) : Json::array());
    }
    // The zone used when none of the caller's workspaces names one.
    QString zone = QStringLiteral("Africa/Douala");
    QString fifoMode;
    for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), kChat))
        if (caller.agentByWorkspace.contains(text(workspace, "id").toLower()) && !text(workspace, "time_zone").isEmpty()) {
            // The first of the caller's workspaces with a time zone, in table order, decides. The
            // FIFO mode is read from that same row, so the two values do not come from different
            // workspaces.
            zone = text(workspace, "time_zone");
            fifoMode = text(workspace, "support_fifo_mode"); // a workspace's own oldest-first rule
            break;
        }
    Json settings = settingsDefaults(zone);
    // A workspace without its own mode keeps the default "soft".
    if (!fifoMode.isEmpty()) settings["support_fifo_mode"] = fifoMode;
    return Response::json(Json::array({settings}));
}

// The business number each seeded workspace's WhatsApp runs on; the second one still carries
// the legacy "QZ" spelling of its profile code.
Json senderOf(const Json &conversation) {
    // Sender fields stored on the conversation win as a group. If even one is present, just the
    // stored ones are returned and none is filled in from the seeded numbers, so two identities
    // are not mixed.
    Json sender = Json::object();
    for (const char *key : {"sender_profile_code", "sender_display_number", "sender_display_name", "sender_phone_number_id",
                            "sender_waba_id"})
        if (!text(conversation, key).isEmpty()) sender[key] = text(conversation, key);
    if (!sender.empty()) return sender;
    // The workspace is recognised by the end of its id. Any id that does not end in "0002" gets
    // the first number.
    const bool second = text(conversation, "workspace_id").endsWith(QLatin1String("0002"));
    return Json{{"sender_profile_code", second ? "QZ2" : "WA1"},
                {"sender_display_number", second ? "+237 6 99 00 00 02" : "+237 6 99 00 00 01"},
                {"sender_display_name", second ? "Service client Yaoundé" : "Boutique Douala"},
                {"sender_phone_number_id", second ? "109000000000002" : "109000000000001"},
                {"sender_waba_id", second ? "209000000000002" : "209000000000001"}};
}

// Collects the trimmed strings of an array parameter. Being a set it drops repeats and loses the
// order of the request, so callers order their answers by table position. A missing parameter or
// one that is not an array gives an empty set.
QSet<QString> textList(const Json &params, const char *key) {
    QSet<QString> values;
    if (!params.contains(key) || !params[key].is_array()) return values;
    for (const Json &value : params[key])
        if (value.is_string()) values.insert(QString::fromStdString(value.get<std::string>()).trimmed());
    return values;
}

Response senderIdentityRpc(StandinServer &server, const Request &request, SupportRowsIndex &index) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (auto refused = checkParameters(*params, {QStringLiteral("p_conv_ids")},
                                       QStringLiteral("support_sender_identity_by_conversation_ids_v1")))
        return *refused;
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501",
                      QStringLiteral("permission denied for function support_sender_identity_by_conversation_ids_v1"));
    const QSet<QString> ids = textList(*params, "p_conv_ids");
    // Refresh first: the positions from positionOf are valid for these rows and this build.
    const std::vector<Json> &conversations = index.refresh(server.tables());
    std::vector<std::size_t> positions;
    for (const QString &id : ids)
        if (const std::optional<std::size_t> at = index.positionOf(id)) positions.push_back(*at);
    // The ids come out of a set in no fixed order; sorting makes the answer follow the table and
    // stay the same from call to call.
    std::sort(positions.begin(), positions.end());
    Json answer = Json::array();
    for (const std::size_t position : positions) {
        const Json &conversation = conversations[position];
        const QString id = text(conversation, "id");
        // Conversations of other workspaces are left out without an error, just like ids that do
        // not exist.
        if (!caller.agentByWorkspace.contains(text(conversation, "workspace_id").toLower())) continue;
        if (text(conversation, "channel") != QLatin1String("whatsapp")) continue;
        // A conversation with an unknown sender gets no row at all, so the client has to treat a
        // missing id as "not known".
        if (id == QLatin1String(kUnknownSenderConversation) || json::member(conversation, "sender_unknown") == Json(true))
            continue;
        Json row = senderOf(conversation);
        // The two spellings of the id the backend's versions answer with.
        row[text(conversation, "workspace_id").endsWith(QLatin1String("0002")) ? "conversation_id" : "conv_id"] = id;
        row["sender_identity_enriched"] = true;
        answer.push_back(row);
    }
    return Response::json(answer);
}

// A workspace member among the contacts (every sixth WhatsApp contact with a phone).
QString memberIdOf(const Json &conversation, qsizetype index) {
    // Members are looked for among WhatsApp contacts with a phone; everyone else gets an empty id,
    // which callers read as "not a member".
    if (text(conversation, "channel") != QLatin1String("whatsapp") || text(conversation, "contact_phone").isEmpty())
        return {};
    // A stored link wins over the rule of six, whatever the row's position.
    if (!text(conversation, "linked_member_id").isEmpty()) return text(conversation, "linked_member_id");
    // The index must be the row's position in the conversations table, so that profileLookupRpc
    // and seededMembers choose the same contacts. Positions 0, 6 and 12 qualify; adding or
    // removing a row ahead of them shifts the choice.
    if (index % 6 != 0) return {};
    // Hashed from the digits alone, so two conversations that write the same number differently
    // lead to one member id.
    return uuid::v5(kNamespace, QStringLiteral("member/") + digitsOf(text(conversation, "contact_phone")));
}

Json profileOf(const Json &conversation, const QString &memberId) {
    const QString phone = text(conversation, "contact_phone");
    const QString name = text(conversation, "contact_name");
    const bool whatsapp = text(conversation, "channel") == QLatin1String("whatsapp");
    Json profile{{"external_contact_id", externalContactIdOf(conversation)},
                 {"provider", text(conversation, "channel")},
                 {"computed_display_name", name},
                 {"country_iso", text(conversation, "country_code").isEmpty() ? Json() : Json(text(conversation, "country_code"))}};
    // Only numbers written in international form are passed on. "+237 6 99 00 00 02" gives
    // phone_e164 "+237699000002" and phone_norm "237699000002"; without the leading plus both keys
    // are absent.
    if (!phone.isEmpty() && phone.startsWith(QLatin1Char('+'))) {
        profile["phone_e164"] = QStringLiteral("+") + digitsOf(phone);
        profile["phone_norm"] = digitsOf(phone);
    }
    // The name goes out under a different key for members and for unknown contacts, so a client
    // can tell from the keys which kind it has.
    if (!memberId.isEmpty()) {
        profile["profile_kind"] = "member";
        profile["is_member_resolved"] = true;
        profile["linked_member_id"] = memberId;
        profile["member_display_name"] = name;
    } else {
        // Every channel other than WhatsApp falls under "visitor" here, Messenger included.
        profile["profile_kind"] = whatsapp ? "unknown_whatsapp" : "visitor";
        profile["is_member_resolved"] = false;
        profile["unknown_contact_display_name"] = name;
        if (whatsapp) profile["contact_age_label"] = "Contact depuis 30 jours";
    }
    return profile;
}

Response profileLookupRpc(StandinServer &server, const Request &request, SupportRowsIndex &index) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (auto refused = checkParameters(*params, {QStringLiteral("p_external_contact_ids"), QStringLiteral("p_phone_norms")},
                                       QStringLiteral("support_external_contact_profile_lookup_v1")))
        return *refused;
    const Caller caller = callerOf(server, request);
    if (caller.agentByWorkspace.isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function support_external_contact_profile_lookup_v1"));
    const QSet<QString> ids = textList(*params, "p_external_contact_ids");
    // These are compared with bare digits in the index, so a phone sent with a plus or spaces
    // finds no conversation.
    const QSet<QString> phones = textList(*params, "p_phone_norms");
    Json answer = Json::array();
    // A stored profile table replaces the derived profiles altogether; conversations are then not
    // consulted.
    if (server.tables().has(kChat, QStringLiteral("external_contact_profiles"))) {
        for (const Json &profile : server.tableRows(QStringLiteral("external_contact_profiles"), kChat))
            if (ids.contains(text(profile, "external_contact_id")) || phones.contains(text(profile, "phone_norm")))
                answer.push_back(profile);
        return Response::json(answer);
    }
    const std::vector<Json> &conversations = index.refresh(server.tables());
    QSet<QString> answered;
    for (const std::size_t position : index.matching(ids, phones)) {
        const Json &conversation = conversations[position];
        if (!caller.agentByWorkspace.contains(text(conversation, "workspace_id").toLower())) continue;
        const QString &contact = index.contactAt(position);
        // One profile per contact, taken from the first matching conversation in table order. The
        // contact is marked as answered after the workspace test, so a conversation in a foreign
        // workspace does not use up the contact's place.
        if (answered.contains(contact)) continue;
        answered.insert(contact);
        // The table position is passed on, not the count of matches, because memberIdOf picks
        // members by position.
        answer.push_back(profileOf(conversation, memberIdOf(conversation, qsizetype(position))));
    }
    return Response::json(answer);
}

// Builds member rows with the same ids that the profile look-up gives as linked_member_id, so a
// client can follow one to the other. When several conversations lead to one member, the first
// supplies the display name.
Json seededMembers(StandinServer &server) {
    Json members = Json::array();
    const std::vector<Json> &conversations = server.tables().view(kChat, QStringLiteral("conversations"));
    QSet<QString> seen;
    for (qsizetype i = 0; i < qsizetype(conversations.size()); ++i) {
        const Json &conversation = conversations[std::size_t(i)];
        const QString member = memberIdOf(conversation, i);
        if (member.isEmpty() || seen.contains(member)) continue;
        seen.insert(member);
        members.push_back(Json{{"id", member},
                               {"display_name", text(conversation, "contact_name")},
                               {"avatar_url", server.url() + QStringLiteral("/storage/v1/object/public/public-assets/avatars/") +
                                                  member + QStringLiteral(".png")}});
    }
    return members;
}

} // namespace supportinboxrpcs

// The one row layout shared by the window functions and the payload of the change feeds. The id
// goes out as both conv_id and conversation_id, and times are copied as they are stored, without
// being parsed or rewritten.
Json supportInboxRowOf(const Json &conversation, const QString &callerAgentId) {
    using namespace supportinboxrpcs;
    const QString id = text(conversation, "id");
    // Tested for emptiness before it is compared with the caller, so an unassigned conversation is
    // not reported as the caller's even when callerAgentId is empty as well.
    const QString assigned = text(conversation, "assigned_agent_id");
    const QString phone = text(conversation, "contact_phone");
    Json row{{"conv_id", id},
             {"conversation_id", id},
             {"workspace_id", text(conversation, "workspace_id")},
             {"channel", text(conversation, "channel")},
             {"display_name", text(conversation, "contact_name")},
             {"external_contact_id", externalContactIdOf(conversation)},
             {"status", text(conversation, "status")},
             {"conversation_status", text(conversation, "status")},
             {"last_message_at", conversation.value("last_message_at", Json())},
             {"last_text", conversation.value("last_message_preview", Json())},
             {"last_type", conversation.value("last_message_type", Json())},
             {"unread_count", conversation.value("unread_count", Json(0))},
             {"label_ids", conversation.value("label_ids", Json::array())},
             {"assigned_to_member_id", assigned.isEmpty() ? Json() : Json(assigned)},
             {"is_assigned_to_me", !assigned.isEmpty() && assigned == callerAgentId},
             {"is_unassigned", assigned.isEmpty()},
             {"last_message_from_customer", conversation.value("last_message_from_customer", Json(false))},
             {"is_blacklisted", isBlacklisted(conversation)},
             {"blacklisted_at", conversation.value("blacklisted_at", Json())},
             {"archived_at", conversation.value("archived_at", Json())},
             {"conversation_updated_at", conversation.value("updated_at", Json())},
             {"conversation_created_at", conversation.value("created_at", Json())},
             {"country_iso", conversation.value("country_code", Json())}};
    // The number is copied as written, spaces included, unlike in profileOf, which reduces it to
    // digits. Without a leading plus the row has neither key.
    if (phone.startsWith(QLatin1Char('+'))) {
        row["phone"] = phone;
        row["phone_e164"] = phone;
    }
    // Optional fields are copied when they hold something. An absent or null field leaves its key
    // out of the row, so a client sees "not given" and not an explicit null.
    for (const char *key : {"sender_profile_code", "sender_display_number", "sender_display_name", "sender_phone_number_id",
                            "sender_waba_id", "sender_identity_enriched", "computed_display_name", "member_display_name",
                            "profile_kind", "is_member_resolved", "contact_age_label", "raw_whatsapp_display_name",
                            "unknown_contact_display_name", "linked_member_id", "avatar_url", "conversation_metadata"})
        if (conversation.contains(key) && !conversation[key].is_null()) row[key] = conversation[key];
    return row;
}

// Registers the handlers and seeds the members. The conversations have to be in place before this
// call, because the members are derived from them once, here, and not again on later writes.
void installSupportInboxRpcs(StandinServer &server) {
    using namespace supportinboxrpcs;
    // The handlers keep this pointer, so the server must outlive them.
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("support_inbox_settings_v1"),
                 [self](const Request &request) { return settingsRpc(*self, request); }, kChat);
    const std::pair<const char *, Window> windows[] = {{"support_inbox_window_keyset_v3", Window::active},
                                                       {"support_inbox_history_window_keyset_v1", Window::history},
                                                       {"support_archive_window_keyset_v1", Window::archive},
                                                       {"support_blacklist_window_v1", Window::blacklist}};
    for (const auto &[name, window] : windows) {
        // The name and kind are copied into plain locals because a C++17 lambda cannot capture
        // structured bindings. The handler needs its own copy of the name for error messages.
        const QString rpc = QString::fromLatin1(name);
        const Window kind = window;
        server.onRpc(rpc, [self, kind, rpc](const Request &request) { return windowRpc(*self, request, kind, rpc); }, kChat);
    }
    // The counts functions start out with the counterRow layout; they have their own install
    // function because their shape can be chosen.
    installSupportCountsRpcs(server, SupportCountsShape::counterRow);
    const std::pair<const char *, Window> deltas[] = {{"support_inbox_updated_since_v2", Window::active},
                                                      {"support_inbox_history_updated_since_v1", Window::history}};
    for (const auto &[name, window] : deltas) {
        const QString rpc = QString::fromLatin1(name);
        const Window kind = window;
        server.onRpc(rpc, [self, rpc, kind](const Request &request) { return updatedSinceRpc(*self, request, rpc, kind); },
                     kChat);
    }
    // Both look-ups hold the same index, so a rebuild made for one also serves the other. The
    // shared pointer keeps it alive as long as either handler exists, and it is first filled by
    // the first look-up.
    auto index = std::make_shared<SupportRowsIndex>();
    server.onRpc(QStringLiteral("support_sender_identity_by_conversation_ids_v1"),
                 [self, index](const Request &request) { return senderIdentityRpc(*self, request, *index); }, kChat);
    server.onRpc(QStringLiteral("support_external_contact_profile_lookup_v1"),
                 [self, index](const Request &request) { return profileLookupRpc(*self, request, *index); }, kChat);
    // A members table that was set up beforehand is left alone.
    if (!server.tables().has(QStringLiteral("public"), QStringLiteral("members")))
        server.setTable(QStringLiteral("members"), seededMembers(server));
}

// Registers both counts functions with one layout. The shape is captured at registration, so it
// stays fixed for these handlers.
void installSupportCountsRpcs(StandinServer &server, SupportCountsShape shape) {
    using namespace supportinboxrpcs;
    StandinServer *self = &server;
    const std::pair<const char *, Window> functions[] = {{"support_inbox_counts_v1", Window::active},
                                                         {"support_inbox_history_counts_v1", Window::history}};
    for (const auto &[name, window] : functions) {
        const QString rpc = QString::fromLatin1(name);
        const Window kind = window;
        server.onRpc(rpc, [self, rpc, kind, shape](const Request &request) { return countsRpc(*self, request, rpc, kind, shape); },
                     kChat);
    }
}

// Gives the answer of a window function directly, without going through the registered handler. A
// name that is not history, archive or blacklist is treated as the active window, and the name
// itself is used just in error messages.
Response supportInboxWindowAnswer(StandinServer &server, const Request &request, const QString &rpc) {
    using namespace supportinboxrpcs;
    Window kind = Window::active;
    if (rpc == QLatin1String("support_inbox_history_window_keyset_v1")) kind = Window::history;
    else if (rpc == QLatin1String("support_archive_window_keyset_v1")) kind = Window::archive;
    else if (rpc == QLatin1String("support_blacklist_window_v1")) kind = Window::blacklist;
    return windowRpc(server, request, kind, rpc);
}

// The same direct way in for the change feeds: any name other than the history one is answered as
// the active feed.
Response supportInboxUpdatedSinceAnswer(StandinServer &server, const Request &request, const QString &rpc) {
    using namespace supportinboxrpcs;
    const Window kind = rpc == QLatin1String("support_inbox_history_updated_since_v1") ? Window::history : Window::active;
    return updatedSinceRpc(server, request, rpc, kind);
}

} // namespace standin
