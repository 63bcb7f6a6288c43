#include "runtime/diagnostics/debug_log.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <cstdio>
#include <deque>
#include <map>

namespace debuglog {
namespace {

// Lines come from any thread (the network thread's transports log there). The sinks are called
// under the lock, so one removed on another thread is never called after removeSink returned;
// the lock is recursive, as a sink may log or remove itself.
struct Registry {
    QRecursiveMutex mutex;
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
    QStringList keys;                            // for the whole run
    std::deque<std::pair<QString, qint64>> tokens; // with the time they are valid until, oldest first
};

Secrets &secrets() {
    static Secrets instance;
    return instance;
}

// Far above what one run holds (a key or two; tokens refreshed at most every 30 s while each is
// valid): only a bound on memory should a caller misbehave. Keys are never dropped.
constexpr size_t kMostTokens = 4096;
constexpr qsizetype kMostKeys = 256;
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
    if (store.keys.contains(secret) || store.keys.size() >= kMostKeys) return;
    store.keys.append(secret);
}

void rememberSecret(const QString &secret, qint64 validUntilMicros, qint64 nowMicros) {
    if (secret.size() < kShortestSecret) return;
    auto &store = secrets();
    QMutexLocker lock(&store.mutex);
    std::erase_if(store.tokens, [&](const auto &token) { return token.second < nowMicros || token.first == secret; });
    store.tokens.emplace_back(secret, validUntilMicros);
    while (store.tokens.size() > kMostTokens) store.tokens.pop_front();
}

QString scrubRememberedSecrets(const QString &text) {
    auto &store = secrets();
    QMutexLocker lock(&store.mutex);
    if (store.keys.isEmpty() && store.tokens.empty()) return text;
    QString out = text;
    for (const auto &key : std::as_const(store.keys))
        out.replace(key, QStringLiteral("[redacted]"));
    for (const auto &token : store.tokens)
        out.replace(token.first, QStringLiteral("[redacted]"));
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
    QMutexLocker lock(&reg.mutex);
    const auto sinks = reg.sinks; // a sink may remove itself
    if (reg.echo) {
        const QByteArray bytes = clean.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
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
    QMutexLocker lock(&reg.mutex);
    const int id = ++reg.nextId;
    reg.sinks.emplace(id, std::move(sink));
    return id;
}

void removeSink(int id) {
    auto &reg = registry();
    QMutexLocker lock(&reg.mutex);
    reg.sinks.erase(id);
}

void setEchoToStderr(bool echo) {
    auto &reg = registry();
    QMutexLocker lock(&reg.mutex);
    reg.echo = echo;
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
