/*
 * Reduces phones to one canonical text, derives a country from a hint or dial code, and unifies
 * channel names. isoFromPhone works on the output of normalizePhone, so a change in what that
 * returns also affects the country lookup. Apart from constant tables and patterns built on first
 * use, nothing is kept between calls.
 */
#include "message/chat/utils/values/interim_phone_channel_rules.h"

#include <QHash>
#include <QRegularExpression>

namespace kavelin::message {

namespace interim_phone_detail {

// Keys are bare digits without "+" or "00" and at most three long; the lookup in isoFromPhone
// tries no longer prefix, so a longer key would go unmatched.
const QHash<QString, QString> &dialCodes() {
    static const QHash<QString, QString> table = [] {
        static const char *const entries[][2] = {
            {"212", "MA"}, {"213", "DZ"}, {"216", "TN"}, {"220", "GM"}, {"221", "SN"}, {"223", "ML"},
            {"224", "GN"}, {"225", "CI"}, {"226", "BF"}, {"227", "NE"}, {"228", "TG"}, {"229", "BJ"},
            {"231", "LR"}, {"232", "SL"}, {"233", "GH"}, {"234", "NG"}, {"235", "TD"}, {"236", "CF"},
            {"237", "CM"}, {"238", "CV"}, {"240", "GQ"}, {"241", "GA"}, {"242", "CG"}, {"243", "CD"},
            {"245", "GW"}, {"249", "SD"}, {"250", "RW"}, {"251", "ET"}, {"252", "SO"}, {"253", "DJ"},
            {"254", "KE"}, {"255", "TZ"}, {"256", "UG"}, {"257", "BI"}, {"258", "MZ"}, {"260", "ZM"},
            {"261", "MG"}, {"262", "RE"}, {"263", "ZW"}, {"264", "NA"}, {"265", "MW"}, {"266", "LS"},
            {"267", "BW"}, {"268", "SZ"}, {"269", "KM"}, {"27", "ZA"},  {"351", "PT"}, {"971", "AE"},
            {"20", "EG"},  {"90", "TR"},  {"91", "IN"},  {"86", "CN"},  {"84", "VN"},  {"82", "KR"},
            {"81", "JP"},  {"31", "NL"},  {"32", "BE"},  {"33", "FR"},  {"34", "ES"},  {"39", "IT"},
            {"41", "CH"},  {"44", "GB"},  {"45", "DK"},  {"46", "SE"},  {"47", "NO"},  {"49", "DE"},
            {"51", "PE"},  {"52", "MX"},  {"54", "AR"},  {"55", "BR"},  {"56", "CL"},  {"57", "CO"},
            {"62", "ID"},  {"63", "PH"},  {"65", "SG"},  {"66", "TH"},  {"1", "US"},
        };
        QHash<QString, QString> built;
        for (const auto &entry : entries) built.insert(QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1]));
        return built;
    }();
    return table;
}

} // namespace interim_phone_detail

namespace interim {

QString normalizePhone(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    static const QRegularExpression masked(QStringLiteral("^[+\\d\\s().*\\-]+$"));
    // Dropping the stars would join the visible digits into a different, shorter number, so a
    // masked one is kept. With letters beside the star the pattern fails and the digits are
    // extracted as usual.
    if (trimmed.contains(QLatin1Char('*')) && masked.match(trimmed).hasMatch()) return trimmed;
    QString digits;
    for (const QChar c : trimmed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    return digits.isEmpty() ? QString() : QStringLiteral("+") + digits;
}

std::optional<QString> isoFromPhone(const QString &phone, const QString &metadataIso) {
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Za-z]{2}$"));
    const QString hint = metadataIso.trimmed();
    // Just the shape of the hint is checked, not whether such a country exists: "zz" gives "ZZ"
    // and the phone is not looked at.
    if (twoLetters.match(hint).hasMatch()) return hint.toUpper();
    if (phone.isEmpty()) return std::nullopt;
    QString digits;
    // Filtered again because a masked phone comes back with its stars and blanks: "+237 6** ** 12"
    // gives "237612", which still leads to CM.
    for (const QChar c : normalizePhone(phone))
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
    // normalizePhone keeps the international "00", which would hide the dial code: "00237612" must
    // become "237612".
    if (digits.startsWith(QLatin1String("00"))) digits = digits.mid(2);
    // For "33612" the prefix "336" is not in the table, then "33" gives FR.
    for (int length = 3; length >= 1; --length) {
        if (digits.size() < length) continue;
        const auto found = interim_phone_detail::dialCodes().constFind(digits.left(length));
        if (found != interim_phone_detail::dialCodes().constEnd()) return *found;
    }
    return std::nullopt;
}

// The comparison is exact, so "Member" with a capital comes back unchanged.
QString normalizeSupportInboxChannel(const QString &channel) {
    if (channel == QLatin1String("webvisitor") || channel == QLatin1String("visitors")) return QStringLiteral("webvisitor");
    if (channel == QLatin1String("member") || channel == QLatin1String("support")) return QStringLiteral("members");
    return channel;
}

} // namespace interim

} // namespace kavelin::message
