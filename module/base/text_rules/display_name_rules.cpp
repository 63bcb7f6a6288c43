/*
 * Cleans contact names for display, derives avatar initials from them, and normalises the status
 * marks and support expiry written inside a member's identity text. Initials go through the same
 * title stripping as displayed names, so both skip honorifics, codes and bracketed tags. The
 * status path collapses blanks, settles the suspended or active marks, then reads an invoice date
 * and puts the expiry mark behind the country segment. The time is passed along in a small holder,
 * so the clock is read only when a date needs it, and once at most per call.
 */
#include "text_rules/display_name_rules.h"

#include "runtime/text/blank_runs.h"
#include "runtime/text/text.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <optional>

namespace kavelin::utils {

namespace {

const QString activeMark = QStringLiteral("\u2705");
const QString suspendedMark = QStringLiteral("\u26D4");
const QString expiredMark = QStringLiteral("\u231B");

const QString honorificAlternatives = QStringLiteral(
    "(?:m\\.|mme\\.?|madame|monsieur|mr\\.?|mrs\\.?|ms\\.?|me\\.?|mlle\\.?|melle\\.?|mademoiselle)");

// A title counts only when the end, a separator or another title follows: "mme awa" matches, while
// "merveille" does not, since "me" is followed by "r" there.
const QRegularExpression &leadingHonorific() {
    static const QRegularExpression re = text::unicodeRegex(
        QStringLiteral("^%1(?=$|[\\s,;:/_-]|%1)").arg(honorificAlternatives), true);
    return re;
}

// The word boundaries keep "inactif" from counting as active; brackets around the word are
// consumed with it, so none stay behind after a replacement.
const QRegularExpression &activeToken() {
    static const QRegularExpression re =
        text::unicodeRegex(QStringLiteral("(?:\\[\\s*)?\\b(?:actif|active)\\b(?:\\s*\\])?"), true);
    return re;
}

const QRegularExpression &suspendedToken() {
    static const QRegularExpression re =
        text::unicodeRegex(QStringLiteral("(?:\\[\\s*)?\\b(?:suspendu(?:e)?|suspended)\\b(?:\\s*\\])?"), true);
    return re;
}

// Splits at the first "-XX-": "AB12 -CI-Awa" gives "AB12", " -CI-" and "Awa". At least one
// character must stand before the segment.
const QRegularExpression &countrySegment() {
    static const QRegularExpression re = text::unicodeRegex(QStringLiteral("^(.+?)(\\s*-[A-Za-z]{2}-)(.*)$"));
    return re;
}


QString collapseSpaces(const QString &value) {
    return text::collapsePatternBlanks(value);
}

QString trimRight(const QString &value) {
    qsizetype end = value.size();
    while (end > 0 && value.at(end - 1).isSpace()) --end;
    return value.left(end);
}

QString withoutSpaces(const QString &value) {
    QString result;
    for (QChar c : value)
        if (!c.isSpace()) result.append(c);
    return result;
}

// Takes off one title and the separators behind it per round, so "m. mme awa" gives "awa". Each
// match shortens the text, which ends the loop; a text made of titles alone becomes empty.
QString stripLeadingHonorifics(const QString &input) {
    static const QRegularExpression separators = text::unicodeRegex(QStringLiteral("^[\\s,;:/._-]+"));
    QString value = input;
    while (true) {
        const auto match = leadingHonorific().match(value);
        if (!match.hasMatch()) return value.trimmed();
        value = value.mid(match.capturedLength());
        value.remove(separators);
    }
}

// Works on code points, because a letter outside the basic plane is two QChars and neither half
// has a letter category. The range tests lean on Qt declaring the letter categories, and the
// number categories, one after another.
bool hasLetterOrDigit(const QString &cluster) {
    const auto codePoints = cluster.toUcs4();
    for (char32_t cp : codePoints) {
        const auto category = QChar::category(cp);
        if ((category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other)
            || (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other))
            return true;
    }
    return false;
}

// Passes over emoji and punctuation until a cluster holds a letter or digit: "(awa)" gives "A". An
// empty result tells avatarInitials() that this source has nothing to offer.
QString firstCharacter(const QString &value) {
    for (const QString &cluster : text::graphemeClusters(stripTitlePrefix(value.trimmed())))
        if (hasLetterOrDigit(cluster)) return cluster.toUpper();
    return QString();
}

// Hyphens separate words too, so "Jean-Paul" counts as two and can give both initials.
QStringList wordsOf(const QString &value) {
    static const QRegularExpression splitter = text::unicodeRegex(QStringLiteral("[\\s-]+"));
    QStringList words;
    for (const QString &part : stripTitlePrefix(value.trimmed()).split(splitter)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) words.append(trimmed);
    }
    return words;
}

// Cuts by grapheme cluster after joining, because upper-casing one letter can give two: "ß"
// becomes "SS".
QString firstTwo(const QString &value) { return text::graphemeClusters(value).mid(0, 2).join(QString()).toUpper(); }

// One digit means the latest year up to now that ends in it: in 2025, "4" gives 2024 and "7" gives
// 2017. Two digits stay in the current century unless that lies more than a year ahead: in 2025,
// "26" gives 2026 but "27" gives 1927.
std::optional<int> resolveYear(const QString &digits, const QDateTime &now) {
    const int nowYear = now.date().year();
    if (digits.size() == 1) {
        const int d = digits.toInt();
        // Adding 10 before the last modulo keeps the distance back from going negative when the
        // digit is above this year's last one.
        int year = nowYear - (((nowYear % 10) - d + 10) % 10);
        const QDate sameDay(year, now.date().month(), now.date().day());
        if (sameDay.isValid() && sameDay.startOfDay(now.timeZone()) > now) year -= 10;
        return year;
    }
    if (digits.size() == 2) {
        int year = (nowYear / 100) * 100 + digits.toInt();
        if (year > nowYear + 1) year -= 100;
        return year;
    }
    return std::nullopt;
}

} // namespace

// Each kind of prefix is looked for at the very start and in this order, so "mme AB12 [vip] awa"
// gives "awa", while a title standing behind the code stays.
QString stripTitlePrefix(const QString &text, bool stripDorvikRef) {
    // The code must hold a digit, which spares plain first names, and have a blank behind it, so a
    // text that is only "AB12" keeps it.
    static const QRegularExpression referenceCode = text::unicodeRegex(QStringLiteral("^[A-Za-z]*[0-9][A-Za-z0-9_-]*\\s+"));
    static const QRegularExpression bracketedTag = text::unicodeRegex(QStringLiteral("^\\[[^\\]]+\\]\\s*"));
    QString value = stripLeadingHonorifics(text.trimmed());
    if (stripDorvikRef) value.remove(referenceCode);
    value.remove(bracketedTag);
    return value.trimmed();
}

QString sanitizeDisplayName(const QString &text, bool stripDorvikRef) { return stripTitlePrefix(text, stripDorvikRef); }

// Falls from the richest source to the poorest, and a step that yields nothing passes on to the
// next. A first name "Jean-Paul" without a last name gives "JP"; the name "Awa Diallo" alone gives
// "AD".
QString avatarInitials(const QString &name, const QString &firstName, const QString &lastName, const QString &fallback) {
    const QString f = firstCharacter(firstName);
    const QString l = firstCharacter(lastName);
    const QStringList n = wordsOf(name);
    const QStringList w = wordsOf(firstName);
    const QString fallbackFirst = firstCharacter(fallback);

    if (w.size() >= 2 && l.isEmpty()) {
        // A word made of symbols alone adds nothing, so the pair can come out as a single
        // character.
        const QString initials = firstCharacter(w.at(0)) + firstCharacter(w.at(1));
        if (!initials.isEmpty()) return initials;
    }
    if (!f.isEmpty() && !l.isEmpty()) return firstTwo(f + l);
    // The full name's second word stands in for the missing last name: first name "Awa" with name
    // "Awa Diallo" gives "AD".
    if (!f.isEmpty() && n.size() >= 2) {
        const QString second = firstCharacter(n.at(1));
        if (!second.isEmpty()) return f + second;
    }
    if (n.size() >= 2) {
        const QString initials = firstCharacter(n.at(0)) + firstCharacter(n.at(1));
        if (!initials.isEmpty()) return initials;
    }
    // The fallback fills only the second place here; without one the result is a single initial.
    if (!f.isEmpty()) return f + fallbackFirst;
    if (!l.isEmpty()) return l;
    if (!n.isEmpty()) {
        const QString initials = firstCharacter(n.at(0)) + (n.size() > 1 ? firstCharacter(n.at(1)) : QString());
        if (!initials.isEmpty()) return initials;
    }
    if (!fallbackFirst.isEmpty()) return fallbackFirst;
    return QStringLiteral("QZ");
}

namespace {

// The time a name is judged at, read from the wall clock only when a text carries an invoice
// date (most names carry none, and a local-time read per name adds up over a page).
class ContactStatusNow {
public:
    ContactStatusNow() = default;
    explicit ContactStatusNow(const QDateTime &given) : _value(given) {}
    // Keeps its first reading, so the year lookup and the expiry test of one call agree even
    // across midnight.
    const QDateTime &get() {
        if (!_value) _value = QDateTime::currentDateTime();
        return *_value;
    }

private:
    std::optional<QDateTime> _value;
};

// Declared ahead for the public functions below; the later unnamed namespaces that define them are
// the same namespace as this one.
std::optional<QDate> invoiceDateFromIdentity(const QString &text, ContactStatusNow &now);
QString presentContactStatusIdentityAt(const QString &identity, ContactStatusNow &now);

} // namespace

QString presentContactStatusIdentity(const QString &identity) {
    ContactStatusNow now;
    return presentContactStatusIdentityAt(identity, now);
}

QString presentContactStatusIdentity(const QString &identity, const QDateTime &now) {
    ContactStatusNow given(now);
    return presentContactStatusIdentityAt(identity, given);
}

namespace {

QString presentContactStatusIdentityAt(const QString &identity, ContactStatusNow &now) {
    QString value = collapseSpaces(identity);
    if (value.isEmpty()) return value;

    // An expiry mark already in the text is noted and taken out before anything else: it decides
    // only when no invoice date can be read, and otherwise the date alone does.
    const bool markedExpired = value.contains(expiredMark);
    value = collapseSpaces(QString(value).replace(expiredMark, QStringLiteral(" ")));

    // Suspension wins over activity: in this branch active words and marks stay as they are.
    if (value.contains(suspendedMark) || suspendedToken().match(value).hasMatch()) {
        value.replace(suspendedMark, QStringLiteral(" "));
        value.replace(suspendedToken(), QStringLiteral(" "));
        value = collapseSpaces(value);
        if (value.isEmpty()) return suspendedMark;
        // The mark moves directly in front of the country segment: "AB12 suspendu -CI-Awa" becomes
        // "AB12⛔-CI-Awa".
        const auto segment = countrySegment().match(value);
        if (segment.hasMatch())
            value = trimRight(segment.captured(1)) + suspendedMark + withoutSpaces(segment.captured(2)) + segment.captured(3);
    } else {
        static const QRegularExpression repeatedActive =
            text::unicodeRegex(QStringLiteral("%1(?:\\s*%1)+").arg(activeMark));
        // Words become marks first, so that a word next to a mark counts as a repeat: "actif ✅
        // Awa" turns into "✅ ✅ Awa" and ends as "✅ Awa".
        value.replace(activeToken(), activeMark);
        value.replace(repeatedActive, activeMark + QStringLiteral(" "));
        value = collapseSpaces(value);
    }

    const auto invoice = invoiceDateFromIdentity(value, now);
    const bool expired = invoice ? isContactSupportExpired(now.get(), *invoice) : markedExpired;
    if (!expired) return value;
    // An expired "AB12 -CI-Awa" becomes "AB12-CI-⌛ Awa". A suspended mark sits in the first group
    // and so keeps its place before the segment.
    const auto segment = countrySegment().match(value);
    if (!segment.hasMatch()) return value;
    const QString rest = segment.captured(3);
    const QString gap = !rest.isEmpty() && !rest.startsWith(u' ') ? QStringLiteral(" ") : QString();
    return trimRight(segment.captured(1)) + withoutSpaces(segment.captured(2)) + expiredMark + gap + rest;
}

// The start of a member's code (letters and digits, blanks, an optional hyphen, two letters and
// a hyphen) in an ASCII text, found without the pattern: every title asks it of its name.
bool asciiMemberCodeStart(QStringView value) {
    const auto alpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    const auto alnum = [&alpha](char16_t c) { return alpha(c) || (c >= u'0' && c <= u'9'); };
    // A space, or tab through carriage return: the characters \s takes in ASCII text.
    const auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    const qsizetype size = value.size();
    qsizetype run = 0;
    while (run < size && alnum(value[run].unicode())) ++run;
    // The letters and digits may end anywhere in their run (the pattern backtracks); the blanks
    // and the hyphen after them are taken whole (what follows them is never one of them).
    for (qsizetype end = 1; end <= run; ++end) {
        // "AB12CI-9" shows why shorter ends are tried: the run is "AB12CI", and only stopping
        // after "AB12" leaves two letters and a hyphen.
        qsizetype at = end;
        while (at < size && blank(value[at].unicode())) ++at;
        if (at < size && value[at] == u'-') ++at;
        if (at + 2 < size && alpha(value[at].unicode()) && alpha(value[at + 1].unicode()) && value[at + 2] == u'-') return true;
    }
    return false;
}

// The hand-written scan knows ASCII blanks only, so other texts are left to the pattern.
bool isAscii(QStringView value) {
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

// Leaves the active mark and the status words alone. A blank replaces each removed mark so that
// its neighbours do not join: "AB12⛔-CI-" becomes "AB12 -CI-".
QString stripContactIdentityMarkers(const QString &text) {
    QString value = text;
    value.replace(suspendedMark, QStringLiteral(" "));
    value.replace(expiredMark, QStringLiteral(" "));
    return collapseSpaces(value);
}

// Asks for a member code at the start and a status anywhere: "AB12-CI-Awa actif" passes,
// "AB12-CI-Awa" does not. "inactif" counts only in brackets, and an expired mark alone is not
// enough.
bool looksLikeCanonicalContactMemberIdentity(const QString &text) {
    static const QRegularExpression inactiveTag = text::unicodeRegex(QStringLiteral("\\[\\s*inactif\\s*\\]"), true);
    static const QRegularExpression memberStart = text::unicodeRegex(QStringLiteral("^[A-Za-z0-9]+\\s*-?[A-Za-z]{2}-"));
    // The member's code ends in a hyphen: without one no pattern needs to look (nor the spaces
    // to be collapsed, which adds none).
    if (!text.contains(QLatin1Char('-'))) return false;
    const QString value = collapseSpaces(text);
    if (value.isEmpty()) return false;
    // The code at its start is asked first: most names have none, and then no status pattern
    // needs to look.
    if (isAscii(value) ? !asciiMemberCodeStart(value) : !memberStart.match(value).hasMatch()) return false;
    return value.contains(suspendedMark) || value.contains(activeMark) || suspendedToken().match(value).hasMatch()
           || activeToken().match(value).hasMatch() || inactiveTag.match(value).hasMatch();
}

std::optional<QDate> contactInvoiceDateFromIdentity(const QString &text, const QDateTime &now) {
    ContactStatusNow given(now);
    return invoiceDateFromIdentity(text, given);
}

namespace {

// Takes the first piece shaped like "05-MAR-24" or "05MAR4". If its month or day is impossible the
// answer is nothing, and a later date in the text is not tried.
std::optional<QDate> invoiceDateFromIdentity(const QString &text, ContactStatusNow &now) {
    static const QRegularExpression invoiceDate =
        text::asciiRegex(QStringLiteral("\\b(\\d{2})-?([A-Za-z]{3})-?(\\d{1,2})\\b"), true);
    static const QHash<QString, int> months = {
        {QStringLiteral("JAN"), 1}, {QStringLiteral("FEB"), 2}, {QStringLiteral("MAR"), 3}, {QStringLiteral("APR"), 4},
        {QStringLiteral("MAY"), 5}, {QStringLiteral("JUN"), 6}, {QStringLiteral("JUL"), 7}, {QStringLiteral("AUG"), 8},
        {QStringLiteral("SEP"), 9}, {QStringLiteral("OCT"), 10}, {QStringLiteral("NOV"), 11}, {QStringLiteral("DEC"), 12}};
    const auto match = invoiceDate.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int day = match.captured(1).toInt();
    const int month = months.value(match.captured(2).toUpper(), 0);
    if (month == 0) return std::nullopt;
    // The clock is touched only here, once a known month has been found.
    const auto year = resolveYear(match.captured(3), now.get());
    if (!year) return std::nullopt;
    // The month's length in that very year bounds the day: "29FEB24" is accepted, "29FEB25"
    // refused.
    const QDate first(*year, month, 1);
    if (day < 1 || day > first.daysInMonth()) return std::nullopt;
    return QDate(*year, month, day);
}

} // namespace

// Qt clips the day to the target month: an invoice of 31 August 2024 ends on 28 February 2025.
QDate contactSupportEndAt(const QDate &invoice) { return invoice.addMonths(6); }

// The end day itself already counts as expired: an invoice of 5 March runs out when 5 September
// begins, in the time zone `now` carries.
bool isContactSupportExpired(const QDateTime &now, const QDate &invoice) {
    return now.date() >= contactSupportEndAt(invoice);
}

} // namespace kavelin::utils
