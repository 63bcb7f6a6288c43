#include "runtime/diagnostics/debug_log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <cstdio>
#include <deque>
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

struct Secrets {
    QMutex mutex;
    std::deque<QString> texts; // most recent last
};

Secrets &secrets() {
    static Secrets instance;
    return instance;
}

constexpr size_t kRememberedSecrets = 16;
constexpr qsizetype kShortestSecret = 8;

bool isTokenChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

} // namespace

QString redactJwts(const QString &text, const QString &replacement) {
    // A JWT is three runs of base64url characters joined by dots: the first begins with "eyJ"
    // somewhere and has at least 4 characters after it, the second at least 4, the third any.
    // Each run is measured once, so the cost stays linear.
    const qsizetype n = text.size();
    QString out;
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < n) {
        if (!isTokenChar(text[i])) {
            ++i;
            continue;
        }
        qsizetype runEnd = i;
        while (runEnd < n && isTokenChar(text[runEnd])) ++runEnd;
        // The leftmost "eyJ" of this run that leaves at least 4 characters after it.
        qsizetype start = -1;
        for (qsizetype k = i; k + 3 + 4 <= runEnd; ++k) {
            if (text[k] == u'e' && text[k + 1] == u'y' && text[k + 2] == u'J') {
                start = k;
                break;
            }
        }
        if (start < 0 || runEnd >= n || text[runEnd] != u'.') {
            i = runEnd;
            continue;
        }
        qsizetype second = runEnd + 1;
        qsizetype secondEnd = second;
        while (secondEnd < n && isTokenChar(text[secondEnd])) ++secondEnd;
        if (secondEnd - second < 4 || secondEnd >= n || text[secondEnd] != u'.') {
            // The second run may itself begin a token: look at it next.
            i = second;
            continue;
        }
        qsizetype end = secondEnd + 1;
        while (end < n && isTokenChar(text[end])) ++end;
        out += QStringView(text).mid(copied, start - copied);
        out += replacement;
        copied = end;
        i = end;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

void rememberSecret(const QString &secret) {
    if (secret.size() < kShortestSecret) return;
    auto &store = secrets();
    QMutexLocker lock(&store.mutex);
    for (auto it = store.texts.begin(); it != store.texts.end(); ++it) {
        if (*it == secret) {
            store.texts.erase(it);
            break;
        }
    }
    store.texts.push_back(secret);
    while (store.texts.size() > kRememberedSecrets) store.texts.pop_front();
}

QString scrubRememberedSecrets(const QString &text) {
    auto &store = secrets();
    QMutexLocker lock(&store.mutex);
    if (store.texts.empty()) return text;
    QString out = text;
    for (const auto &secret : store.texts)
        out.replace(secret, QStringLiteral("[redacted]"));
    return out;
}

QString scrubSecrets(const QString &text) {
    // Possessive quantifiers: a text that almost matches costs one pass, not one per start.
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s++)[^\\s\"',;]++"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyed(QStringLiteral(
        "((?:apikey|api_key|access_token|refresh_token|password|secret|token|code_verifier|otp)"
        "[\"']?+\\s*+[=:]\\s*+[\"']?+)[^\\s\"'&,;}]++"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = scrubRememberedSecrets(text);
    out.replace(bearer, QStringLiteral("\\1[redacted]"));
    out = redactJwts(out, QStringLiteral("[redacted]"));
    out.replace(keyed, QStringLiteral("\\1[redacted]"));
    return out;
}

void writeLine(const QString &line) {
    QString clean = scrubSecrets(line);
    if (clean.size() > kMaxLineLength) {
        clean.truncate(kMaxLineLength);
        clean += QStringLiteral("…");
    }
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
