#include "supabase/postgrest_response.h"

namespace supabase {

namespace {

QString textOf(const Json &value) {
    if (value.is_null()) return {};
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

PostgrestException rowCountError(qsizetype rows) {
    return PostgrestException(QStringLiteral("PGRST116"),
                              QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                              QStringLiteral("The result contains %1 rows").arg(rows), {}, 406);
}

} // namespace

PostgrestException postgrestError(const HttpResponse &response) {
    const auto body = json::parse(response.body);
    if (body && body->is_object() && (body->contains("message") || body->contains("code"))) {
        return PostgrestException(textOf(json::member(*body, "code")), textOf(json::member(*body, "message")),
                                  textOf(json::member(*body, "details")), textOf(json::member(*body, "hint")),
                                  response.status);
    }
    QString message = response.reasonPhrase;
    if (message.isEmpty()) message = QString::fromUtf8(response.body.left(500));
    return PostgrestException({}, message, {}, {}, response.status);
}

Json decodeRows(const HttpResponse &response, RowsMode mode) {
    if (!response.ok()) throw postgrestError(response);
    Json value;
    if (!response.body.trimmed().isEmpty()) {
        auto parsed = json::parse(response.body);
        if (!parsed)
            throw PostgrestException(QStringLiteral("PGRST_CLIENT"), QStringLiteral("The answer is not JSON"), {}, {},
                                     response.status);
        value = std::move(*parsed);
    }
    if (mode == RowsMode::all || !value.is_array()) {
        if (mode == RowsMode::single && value.is_null()) throw rowCountError(0);
        return value;
    }
    const auto rows = qsizetype(value.size());
    if (rows == 1) return value.front();
    if (rows == 0 && mode == RowsMode::maybeSingle) return Json();
    throw rowCountError(rows);
}

std::optional<qint64> contentRangeTotal(const QByteArray &contentRange) {
    const qsizetype slash = contentRange.lastIndexOf('/');
    if (slash < 0) return std::nullopt;
    bool ok = false;
    const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return total;
}

} // namespace supabase
