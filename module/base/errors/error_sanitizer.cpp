#include "errors/error_sanitizer.h"

#include "runtime/diagnostics/debug_log.h"

#include <QRegularExpression>

namespace kavelin::core {

namespace {

constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto exact = QRegularExpression::NoPatternOption;
// \s as ECMAScript reads it (every Unicode space) where a pattern has no \b or \d.
constexpr auto spaces = QRegularExpression::UseUnicodePropertiesOption;
const QRegularExpression::PatternOptions caselessSpaces = caseless | spaces;

// Longer texts are cut before any pattern runs; an error message is read in a line or two.
constexpr qsizetype kMaxInputLength = 2000;

bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.' || c == u'/' || c == u'\\' || c == u':'
           || c == u'%' || c == u'=';
}

// The first kMaxInputLength characters, without a word the cut would leave half there (half a
// token or address no pattern would recognise any more).
QString capped(const QString &text) {
    if (text.size() <= kMaxInputLength) return text;
    qsizetype end = kMaxInputLength;
    if (isWordChar(text[end]))
        while (end > 0 && isWordChar(text[end - 1])) --end;
    return text.left(end) + QStringLiteral(" …");
}

// Stand-ins for the protected configuration names while the other rules run; characters of the
// private-use area that an error text never carries (any that do are neutralised first).
const QChar urlNameMark(0xE000);
const QChar anonKeyNameMark(0xE001);

struct Patterns {
    // Possessive quantifiers and runs anchored at their start keep every pattern linear: an
    // outside text that almost matches costs one pass, not one per position.
    QRegularExpression bearer{QStringLiteral("\\bBearer\\s++[^\\s\"',;]++"), caseless};
    QRegularExpression supabaseUrlEnv{QStringLiteral("\\bSUPABASE_URL\\b"), caseless};
    QRegularExpression supabaseAnonKeyEnv{QStringLiteral("\\bSUPABASE_ANON_KEY\\b"), caseless};
    QRegularExpression projectId{QStringLiteral("\\b[a-z0-9]{20}\\b"), caseless};
    QRegularExpression supabaseNotReadyCode{QStringLiteral("SUPABASE[_ -]?NOT[_ -]?READY"), caseless};
    QRegularExpression supabaseNotReady{QStringLiteral("supabase\\s+not\\s+ready"), caselessSpaces};
    QRegularExpression supabaseConfigMissing{
        QStringLiteral("(missing\\s+supabase\\s+configuration|supabase\\s+config(?:uration)?\\s+missing)"), caselessSpaces};
    QRegularExpression supabaseUrl{
        QStringLiteral("https?:\\/\\/[a-z0-9-]{6,}+\\.") + ErrorSanitizer::cloudHostPattern() + QStringLiteral("[^\\s]*"),
        caselessSpaces};
    QRegularExpression supabaseHost{QStringLiteral("(?<![a-z0-9-])[a-z0-9-]{6,}+\\.") + ErrorSanitizer::cloudHostPattern(), caseless};
    QRegularExpression supabaseWord{QStringLiteral("supabase"), caseless};
    QRegularExpression fileUrl{QStringLiteral("file:\\/\\/[^\\s]+"), caselessSpaces};
    QRegularExpression windowsPath{QStringLiteral("(?:[A-Za-z]:\\\\|\\\\\\\\)[^\\s]+"), spaces};
    QRegularExpression unixPath{QStringLiteral("(?:\\/[^\\/\\s]++){2,}+"), spaces};
    QRegularExpression url{QStringLiteral("https?:\\/\\/[^\\s]+"), caselessSpaces};
    QRegularExpression ip{QStringLiteral("\\b\\d{1,3}(?:\\.\\d{1,3}){3}\\b"), exact};
    QRegularExpression port{QStringLiteral(":\\d{2,5}\\b"), exact};
    QRegularExpression whitespace{QStringLiteral("\\s+"), spaces};
};

const Patterns &patterns() {
    static const Patterns compiled;
    return compiled;
}

} // namespace

QString ErrorSanitizer::cloudHostPattern() { return QStringLiteral("supabase\\.co"); }

QString ErrorSanitizer::sanitize(const QString &text) {
    if (text.isEmpty()) return QString();
    const Patterns &p = patterns();
    // Secrets this process holds, wherever the text came from (a server may echo them), then
    // the cut: no half of one is left behind.
    QString out = capped(debuglog::scrubRememberedSecrets(text));
    out.replace(urlNameMark, QChar::ReplacementCharacter);
    out.replace(anonKeyNameMark, QChar::ReplacementCharacter);

    // Error texts reach the screen and the log: credentials go before anything else runs.
    out.replace(p.bearer, QStringLiteral("Bearer [jeton]"));
    out = debuglog::redactJwts(out, QStringLiteral("[jeton]"));

    out.replace(p.supabaseUrlEnv, QString(urlNameMark));
    out.replace(p.supabaseAnonKeyEnv, QString(anonKeyNameMark));
    out.replace(p.projectId, QStringLiteral("project ID"));
    out.replace(p.supabaseNotReadyCode, QStringLiteral("SERVER_NOT_READY"));
    out.replace(p.supabaseNotReady, QStringLiteral("Serveur indisponible"));
    out.replace(p.supabaseConfigMissing, QStringLiteral("Configuration serveur manquante"));
    out.replace(p.supabaseUrl, QStringLiteral("Serveur"));
    out.replace(p.supabaseHost, QStringLiteral("Serveur"));
    out.replace(p.supabaseWord, QStringLiteral("Serveur"));
    out.replace(p.fileUrl, QStringLiteral("fichier local"));
    out.replace(p.windowsPath, QStringLiteral("fichier local"));
    out.replace(p.unixPath, QStringLiteral("fichier local"));
    out.replace(p.url, QStringLiteral("[url]"));
    out.replace(p.ip, QStringLiteral("[ip]"));
    out.remove(p.port);
    out.replace(p.whitespace, QStringLiteral(" "));
    out = out.trimmed();

    out.replace(urlNameMark, QStringLiteral("SUPABASE_URL"));
    out.replace(anonKeyNameMark, QStringLiteral("SUPABASE_ANON_KEY"));
    return out;
}

} // namespace kavelin::core
