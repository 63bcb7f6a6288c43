#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

// One sink for the debug log. Lines begin with an area tag in brackets
// ("[LOAD]", "[InboxSync]", …). Every line passes scrubSecrets() first.
namespace debuglog {

using Field = QPair<QString, QString>;

// Writes "<tag> <message> key=value …".
void write(const QString &tag, const QString &message, const QList<Field> &fields = {});
// Writes a line exactly as given (after scrubbing), for forms fixed elsewhere.
void writeLine(const QString &line);

using Sink = std::function<void(const QString &line)>;
int addSink(Sink sink);
void removeSink(int id);
// Whether lines also go to stderr (on by default; tests may turn it off).
void setEchoToStderr(bool echo);

// Replaces bearer tokens, JWT-shaped texts, secret-looking key=value pairs and every secret
// remembered below with "[redacted]". Linear in the text's length.
QString scrubSecrets(const QString &text);

// Replaces every JWT-shaped run ("eyJ…" header, "." payload, "." signature) with `replacement`,
// in one pass (no backtracking, whatever the text).
QString redactJwts(const QString &text, const QString &replacement);

// A secret this process holds (the publishable key, a session's tokens): any later line that
// carries it, whoever wrote it (a server may echo what it was sent), is scrubbed. Texts shorter
// than 8 characters are ignored. A key is kept for the whole run.
void rememberSecret(const QString &secret);
// A token, kept while it is valid: until `validUntilMicros`, on the clock that reads
// `nowMicros` now; tokens whose time has passed are forgotten here.
void rememberSecret(const QString &secret, qint64 validUntilMicros, qint64 nowMicros);
// Replaces the remembered secrets only.
QString scrubRememberedSecrets(const QString &text);

// Lines are cut to this many characters (after scrubbing) before any sink sees them.
inline constexpr qsizetype kMaxLineLength = 4096;

} // namespace debuglog

// Captures the log for the lifetime of the object; tests read lines().
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return _lines; }
    bool contains(const QString &fragment) const;
    QStringList withTag(const QString &tag) const;
    void clear() { _lines.clear(); }

private:
    int _sink = -1;
    QStringList _lines;
};
