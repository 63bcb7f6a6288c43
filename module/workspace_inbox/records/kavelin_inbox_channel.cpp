/*
 * Text rules for inbox records: mapping channel aliases to one canonical name, spotting display
 * names that name nobody, and rewriting phone searches. The functions work on their arguments
 * alone, and their lookup tables and patterns are built once, on first use.
 */
#include "workspace_inbox/records/kavelin_inbox_channel.h"

#include "runtime/text/text.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::workspace_inbox {

namespace inbox {

// " WA " is trimmed and lowered to "wa", which the table maps to "whatsapp".
std::optional<QString> normalizeKavelinChannel(const QString &value) {
    const QString channel = value.trimmed().toLower();
    struct Alias {
        const char *canonical;
        QStringList aliases;
    };
    static const QList<Alias> table{
        {"all", {QStringLiteral("all"), QStringLiteral("total"), QStringLiteral("*")}},
        {"whatsapp", {QStringLiteral("whatsapp"), QStringLiteral("wa")}},
        {"messenger",
         {QStringLiteral("messenger"), QStringLiteral("facebook_messenger"), QStringLiteral("fb_messenger"),
          QStringLiteral("page_messenger")}},
        {"webvisitor",
         {QStringLiteral("webvisitor"), QStringLiteral("webvisitors"), QStringLiteral("visitor"),
          QStringLiteral("visitors"), QStringLiteral("webchat")}},
        {"members", {QStringLiteral("members"), QStringLiteral("member"), QStringLiteral("support")}},
        {"norvane",
         {QStringLiteral("norvane"), QStringLiteral("qz"), QStringLiteral("livechat"), QStringLiteral("live_chat")}},
    };
    // The whole text must equal an alias, and since the input is already lowered, an alias written
    // with capitals would not match.
    for (const Alias &alias : table)
        if (alias.aliases.contains(channel)) return QString::fromLatin1(alias.canonical);
    return std::nullopt;
}

std::optional<QString> normalizeKavelinChannel(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return normalizeKavelinChannel(json::string(value));
}

bool isInvalidKavelinDisplayPlaceholder(const QString &name) {
    // Inner runs of whitespace shrink to one space, so "image   envoyee" still meets its entry in
    // the list below.
    const QString collapsed = name.simplified();
    if (collapsed.isEmpty() || collapsed.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return true;
    // Anchored at both ends, so a single word character, such as the digit in "#1", is enough to
    // pass this test.
    static const QRegularExpression onlyNonWord = text::unicodeRegex(QStringLiteral("^\\W+$"));
    if (onlyNonWord.match(collapsed).hasMatch()) return true;
    static const QStringList generic{
        QStringLiteral("client"),        QStringLiteral("contact support"), QStringLiteral("image envoyee"),
        QStringLiteral("image envoyée"), QStringLiteral("messenger"),       QStringLiteral("nouveau message"),
        QStringLiteral("support"),       QStringLiteral("whatsapp")};
    // Compares the whole name: "Client" is a placeholder, "Client Awa" is not.
    if (generic.contains(collapsed.toLower())) return true;
    // Matches "3d" and "12 W" but not "3 days", because nothing may follow the unit letter.
    static const QRegularExpression ageCode(QStringLiteral("^\\d+\\s*[DWMY]$"), QRegularExpression::CaseInsensitiveOption);
    if (ageCode.match(collapsed).hasMatch()) return true;
    static const QRegularExpression countryCode(QStringLiteral("^-?(BF|BJ|CD|CG|CI|CM|GA|GN|ML|NE|SN|TD|TG)-?$"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch country = countryCode.match(collapsed);
    if (country.hasMatch()) {
        // Bare ("CM") or framed by dashes on both sides ("-CM-"), never half framed.
        const bool framed = collapsed.startsWith(QLatin1Char('-'));
        // The pattern lets each dash be optional by itself, so both ends are compared here: "CM"
        // has none and "-CM-" has two, which makes them placeholders, while "-CM" has one and
        // stays a name.
        return framed == collapsed.endsWith(QLatin1Char('-'));
    }
    return false;
}

QString canonicalKavelinPhoneSearchQuery(const QString &text) {
    const QString trimmed = text.trimmed();
    QString digits;
    for (const QChar c : trimmed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    // Four digits or fewer are treated as ordinary text and go back trimmed, with letters and
    // punctuation intact.
    if (digits.size() <= 4) return trimmed;
    if (digits.startsWith(QLatin1String("00"))) digits.remove(0, 2);
    QString international = digits;
    // Drops the 0 after 241: "241012345678" keeps "12345678" from position 4 and becomes
    // "+24112345678". A leading "00" is already gone by now, so "00241012345678" gives the same
    // result.
    if (digits.size() == 12 && digits.startsWith(QLatin1String("2410"))) international = QStringLiteral("241") + digits.mid(4);
    return international != digits ? QStringLiteral("+") + international : trimmed;
}

} // namespace inbox

} // namespace kavelin::workspace_inbox
