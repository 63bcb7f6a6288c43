// The stand-in's HTTP front and query grammar on arbitrary bytes: a request head and body are
// parsed as the front parses them, then served by the in-memory tables or the auth service.
// Whatever comes in, the answer is a valid status, and a refusal carries the service's error
// body (a JSON object with its message); nothing may crash or hang.
#include "standin/auth_service.h"
#include "standin/http_message.h"
#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"

#include "runtime/clock/fake_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A status under 400 needs only to be in range, and a refusal with an empty body passes too. Any
// other refusal must parse as an object holding message or msg: a 404 with body [] aborts.
void checkAnswer(const standin::Response &response) {
    if (response.status < 100 || response.status > 599) std::abort();
    if (response.status < 400 || response.body.isEmpty()) return;
    const auto body = json::parse(response.body);
    if (!body || !body->is_object()) std::abort();
    if (!body->contains("message") && !body->contains("msg")) std::abort();
}

// Deletes the previous tables and seeds new ones, so rows written by one input never reach the
// next. The returned reference is good only until the next call.
standin::MemoryTables &tablesFor(FakeClock &clock) {
    static standin::MemoryTables *tables = nullptr;
    delete tables;
    tables = new standin::MemoryTables(clock);
    standin::TableSpec conversations;
    conversations.columns = {standin::ColumnSpec::uuid(QStringLiteral("id")), standin::ColumnSpec::plain(QStringLiteral("name")),
                             standin::ColumnSpec::withDefault(QStringLiteral("status"), "open"),
                             standin::ColumnSpec::now(QStringLiteral("created_at"))};
    conversations.unique = {{QStringLiteral("name")}};
    tables->declare(QStringLiteral("public"), QStringLiteral("conversations"), conversations);
    // The quotes and the comma in these names are characters a PostgREST filter list has to quote
    // or escape.
    tables->set(QStringLiteral("public"), QStringLiteral("conversations"),
                Json::array({Json{{"id", "c1"}, {"name", "Jean \"JJ\" Mbarga"}, {"status", "open"}},
                             Json{{"id", "c2"}, {"name", "Awa, Ngo"}, {"status", "done"}}}));
    tables->set(QStringLiteral("public"), QStringLiteral("messages"),
                Json::array({Json{{"id", 1}, {"conversation_id", "c1"}, {"body", "Bonjour"}, {"meta", Json{{"a", Json::array({1, 2})}}}},
                             Json{{"id", 2}, {"conversation_id", "c2"}, {"body", nullptr}, {"meta", nullptr}}}));
    tables->declareRelation(QStringLiteral("public"), QStringLiteral("messages"), QStringLiteral("conversation_id"),
                            QStringLiteral("conversations"));
    // Both records must be objects even where one side has no row, as in an insert or a delete.
    tables->setChangeListener([](const standin::RowChange &change) {
        if (change.type.isEmpty() || !change.record.is_object() || !change.oldRecord.is_object()) std::abort();
    });
    return *tables;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // The blank line ends the head; without one, or with a head over 32 KiB, the input is skipped.
    if (end < 0 || end > 32 * 1024) return 0;
    standin::Request request;
    const standin::HeadError error = standin::parseRequestHead(bytes.left(end), 100, request);
    // Status 0 means the head parsed. Otherwise 400 and 431 are the only refusals accepted here.
    if (error.status != 0) {
        if (error.status != 400 && error.status != 431) std::abort();
        return 0;
    }
    // Skips the four separator bytes: for "GET / HTTP/1.1" the separator is at 14 and the body
    // starts at 18.
    request.body = bytes.mid(end + 4);

    // The query grammar on its own, against a row with nested values.
    QString message;
    // A filter that fails to parse must leave a reason; this is tested before the order and select
    // parsers get the same message variable.
    if (const auto filter = standin::postgrest::parseFilters(request.query, &message))
        (void)standin::postgrest::matches(*filter, Json{{"id", 1}, {"name", "x"}, {"meta", Json{{"a", Json::array({1})}}}});
    else if (message.isEmpty())
        std::abort();
    (void)standin::postgrest::parseOrder(request.queryValue(QStringLiteral("order")), &message);
    (void)standin::postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &message);

    static FakeClock clock;
    if (request.path.startsWith(QStringLiteral("/rest/v1/"))) {
        // Both prefixes are nine characters long, so "/rest/v1/messages" gives the table
        // "messages".
        const QString table = request.path.mid(9);
        standin::MemoryTables &tables = tablesFor(clock);
        if (tables.has(QStringLiteral("public"), table)) checkAnswer(tables.handle(request, QStringLiteral("public"), table));
    } else if (request.path.startsWith(QStringLiteral("/auth/v1/"))) {
        // Unlike the tables, the service stays for the whole process, so its user is added once
        // and its state carries over between inputs.
        static standin::AuthService auth(clock);
        static const bool once = [] {
            auth.addUser(QStringLiteral("agent@kavelin.test"), QStringLiteral("pw-123456"), Json::object());
            return true;
        }();
        (void)once;
        checkAnswer(auth.handle(request, request.path.mid(9)));
    }
    return 0;
}
