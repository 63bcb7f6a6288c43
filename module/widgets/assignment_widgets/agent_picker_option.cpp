/*
 * Works out what a picker row needs beyond its raw fields: whether a search query finds it, its
 * avatar text, and its colours. A hex text becomes a colour through agentPickerSafeColor(), and
 * the contrast functions then choose black or white to go on a background. Nothing here keeps
 * state between calls.
 */
#include "assignment_widgets/agent_picker_option.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace kavelin::message {

namespace agent_picker_detail {

double channel(double value) {
    const double c = value / 255.0;
    // Undoes the sRGB curve: linear near black, a power above it. 0 gives 0 and 255 gives 1.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color) {
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

QString firstChars(const QString &word, int count) {
    // Whole characters, so a letter outside the basic plane is never cut in half.
    QString out;
    int taken = 0;
    for (int i = 0; i < word.size() && taken < count; ++taken) {
        // A high surrogate at the very end of the word has no partner and counts as one unit.
        const int width = word.at(i).isHighSurrogate() && i + 1 < word.size() ? 2 : 1;
        out += word.mid(i, width);
        i += width;
    }
    return out;
}

} // namespace agent_picker_detail

bool AgentPickerOption::matches(const QString &query) const {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return true;
    // A missing field is searched as an empty text, which can't contain the query because an empty
    // query has already returned.
    const auto has = [&q](const QString &text) { return text.toLower().contains(q); };
    if (has(name) || has(dorvikRef.value_or(QString())) || has(email.value_or(QString())) ||
        has(badgeText.value_or(QString())))
        return true;
    for (const QString &term : searchTerms)
        if (has(term)) return true;
    return false;
}

QString agentPickerInitials(const AgentPickerOption &option) {
    const QString given = option.initials.value_or(QString()).trimmed();
    if (!given.isEmpty()) return given.toUpper();
    const QString badge = option.badgeText.value_or(QString()).trimmed();
    if (!badge.isEmpty()) return badge.toUpper();
    const QStringList words = option.name.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty()) return QStringLiteral("?");
    // "Marie" gives "MA", "Marie Anne Roy" gives "MA" too: words after the second are ignored.
    if (words.size() == 1) return agent_picker_detail::firstChars(words.first(), 2).toUpper();
    return (agent_picker_detail::firstChars(words.at(0), 1) + agent_picker_detail::firstChars(words.at(1), 1)).toUpper();
}

QColor agentPickerSafeColor(const std::optional<QString> &hex, const QColor &fallback) {
    QString text = hex.value_or(QString());
    text.remove(QLatin1Char('#'));
    text = text.trimmed();
    // Alpha comes first, so "#336699" becomes "FF336699", fully opaque.
    if (text.size() == 6) text.prepend(QStringLiteral("FF"));
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    // Checked before the conversion, since toUInt in base 16 would also accept a text such as
    // "0x336699".
    if (!hexDigits.match(text).hasMatch()) return fallback;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok) return fallback;
    return QColor::fromRgba(value);
}

double agentPickerContrastRatio(const QColor &a, const QColor &b) {
    const double la = agent_picker_detail::luminance(a);
    const double lb = agent_picker_detail::luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter; white on black
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor agentPickerReadableForegroundOn(const QColor &background) {
    const QColor white(Qt::white), black(Qt::black);
    // The choice turns at a luminance of about 0.179: darker backgrounds get white, lighter ones
    // black.
    return agentPickerContrastRatio(white, background) >= agentPickerContrastRatio(black, background) ? white : black;
}

} // namespace kavelin::message
