#include "runtime/diagnostics/debug_log.h"

#include <QRegularExpression>
#include <cstdio>
#include <map>

namespace debuglog {
namespace {

struct Registry {
    std::map<int, Sink> sinks;
    int nextId = 0;
    bool echo = true;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

} // namespace

QString scrubSecrets(const QString &text) {
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]*"));
    static const QRegularExpression keyed(QStringLiteral(
        "((?:apikey|api_key|access_token|refresh_token|password|secret|token|code_verifier|otp)"
        "[\"']?\\s*[=:]\\s*[\"']?)[^\\s\"'&,;}]+"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(bearer, QStringLiteral("\\1[redacted]"));
    out.replace(jwt, QStringLiteral("[redacted]"));
    out.replace(keyed, QStringLiteral("\\1[redacted]"));
    return out;
}

void writeLine(const QString &line) {
    const QString clean = scrubSecrets(line);
    auto &reg = registry();
    if (reg.echo) {
        const QByteArray bytes = clean.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
    const auto sinks = reg.sinks; // a sink may remove itself
    for (const auto &[id, sink] : sinks)
        sink(clean);
}

void write(const QString &tag, const QString &message, const QList<Field> &fields) {
    QString line = tag;
    if (!message.isEmpty()) line += QLatin1Char(' ') + message;
    for (const auto &field : fields)
        line += QLatin1Char(' ') + field.first + QLatin1Char('=') + field.second;
    writeLine(line);
}

int addSink(Sink sink) {
    auto &reg = registry();
    const int id = ++reg.nextId;
    reg.sinks.emplace(id, std::move(sink));
    return id;
}

void removeSink(int id) {
    registry().sinks.erase(id);
}

void setEchoToStderr(bool echo) {
    registry().echo = echo;
}

} // namespace debuglog

LogCapture::LogCapture() {
    _sink = debuglog::addSink([this](const QString &line) { _lines.append(line); });
}

LogCapture::~LogCapture() {
    debuglog::removeSink(_sink);
}

bool LogCapture::contains(const QString &fragment) const {
    for (const auto &line : _lines)
        if (line.contains(fragment)) return true;
    return false;
}

QStringList LogCapture::withTag(const QString &tag) const {
    QStringList out;
    for (const auto &line : _lines)
        if (line.startsWith(tag)) out.append(line);
    return out;
}
