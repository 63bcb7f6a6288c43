/*
 * Turns the payment schedule found in a preview's JSON into display text. setRaw() passes the JSON
 * to linesFor(), which builds a title, entries and notes, and the panel is visible only when the
 * title is not empty. Values that are missing or malformed lead to a fallback caption or are left
 * out. ombrevoDelayLimitTexts() needs no panel and formats the day limits held in the same kind of
 * JSON.
 */
#include "offer_widgets/ombrevo_schedule_panel.h"

#include "offers/ombrevo_values.h"

#include <QDate>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace schedule_detail {

// 3.0 gives 3, while 2.5 is refused and not rounded. NaN and infinity are dropped before the cast,
// which has no defined result for them. Negative numbers pass, so the caller has to test the sign.
std::optional<qint64> wholeOf(const Json &value) {
    const std::optional<double> number = ombrevoAsNum(value);
    if (!number || !std::isfinite(*number) || *number != std::round(*number)) return std::nullopt;
    return qint64(*number);
}

// The date as written at the start of the text, no time-zone conversion.
std::optional<QDate> writtenDate(const Json &value) {
    // Anchored at the start only, so a time after the day is ignored and the written day stays the
    // same in every time zone. Month 13 fits the pattern; the isValid() test below is what refuses
    // it.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"));
    const QRegularExpressionMatch match = pattern.match(ombrevoAsString(value));
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

} // namespace schedule_detail

// A missing, fractional or negative number is shown as still to be confirmed and never as a
// guessed day. 0 and 1 have their own words, and 7 gives "Dans 7 jours".
QString OmbrevoSchedulePanel::dueLabel(const Json &dueAfterDays) {
    const std::optional<qint64> days = schedule_detail::wholeOf(dueAfterDays);
    if (!days || *days < 0) return QStringLiteral("Échéance à confirmer");
    if (*days == 0) return QStringLiteral("Maintenant");
    if (*days == 1) return QStringLiteral("Demain");
    return QStringLiteral("Dans %1 jours").arg(*days);
}

OmbrevoSchedulePanel::Lines OmbrevoSchedulePanel::linesFor(const Json &raw) {
    Lines lines;
    const Json schedule = ombrevoAsList(json::member(raw, "payment_schedule"));
    // Returns before the title is set, because the empty title is what makes setRaw() hide the
    // panel.
    if (!schedule.is_array() || schedule.empty()) return lines;
    const Json &count = json::member(raw, "payment_schedule_tranche_count");
    lines.title = count.is_null() ? QStringLiteral("Échéancier proposé")
                                  : QStringLiteral("Échéancier proposé (") + ombrevoAsString(count) + QStringLiteral("T)");
    for (const Json &entry : schedule) {
        // A malformed entry is skipped alone, and the others keep their order.
        if (!entry.is_object()) continue;
        QString amount = ombrevoAsString(json::member(entry, "amount_display"));
        // The ready-made amount wins; the raw FCFA figure is used only when that text is empty.
        // With 30 days and an amount_display of "15 000 FCFA" the entry reads "Dans 30 jours : 15
        // 000 FCFA".
        if (amount.isEmpty()) amount = ombrevoAsString(json::member(entry, "amount_fcfa")) + QStringLiteral(" FCFA");
        lines.entries << dueLabel(json::member(entry, "due_after_days")) + QStringLiteral(" : ") + amount;
    }
    const Json &basis = json::member(raw, "price_basis");
    // The price note is one or the other: a price typed in for the simulation hides the
    // configuration date, and an unreadable date adds no note.
    if (basis.is_object() && ombrevoAsString(json::member(basis, "source")) == QLatin1String("explicit_override")) {
        lines.notes << QStringLiteral("Prix saisi pour cette simulation.");
    } else if (basis.is_object()) {
        if (const std::optional<QDate> date = schedule_detail::writtenDate(json::member(basis, "configured_at")))
            lines.notes << QStringLiteral("Tarif configuré le ") + date->toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char('.');
    }
    // FCFA is also the fallback text, so a preview without a currency code gets no conversion
    // note.
    if (ombrevoAsString(json::member(raw, "currency_code"), QStringLiteral("FCFA")) != QLatin1String("FCFA"))
        lines.notes << QStringLiteral("Conversion indicative arrondie. Les échéances sont calculées en FCFA.");
    return lines;
}

OmbrevoSchedulePanel::OmbrevoSchedulePanel(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ombrevo-schedule"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    _title = new QLabel(this);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    _body = new QLabel(this);
    _body->setWordWrap(true);
    _body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_title);
    column->addWidget(_body);
}

void OmbrevoSchedulePanel::setRaw(const Json &raw) {
    const Lines lines = linesFor(raw);
    setVisible(!lines.title.isEmpty());
    _title->setText(lines.title);
    _body->setText((lines.entries + lines.notes).join(QLatin1Char('\n')));
}

// Returns four captions in a fixed order: advance, normal, maximum, margin. Without a current
// preview they all show a dash, even if raw still holds numbers.
QStringList ombrevoDelayLimitTexts(const Json &raw, bool hasCurrentPreview) {
    const auto read = [&raw](const char *key) -> std::optional<double> {
        const std::optional<double> number = ombrevoAsNum(json::member(raw, key));
        return number && std::isfinite(*number) ? number : std::nullopt;
    };
    const std::optional<double> normal = read("delay_normal_days");
    const std::optional<double> maximum = read("delay_max_days");
    const std::optional<double> advance = read("delay_advance_max_days");
    // Needs both bounds, so one missing value also blanks the margin. Rounding comes only at
    // display: 30 and 45 give "15 j".
    const std::optional<double> margin = normal && maximum ? std::optional<double>(*maximum - *normal) : std::nullopt;
    const auto days = [hasCurrentPreview](const std::optional<double> &value) {
        return hasCurrentPreview && value ? QString::number(qint64(std::round(*value))) + QStringLiteral(" j") : QStringLiteral("—");
    };
    return {QStringLiteral("Avance · délai maximal : ") + days(advance), QStringLiteral("Paiement · délai normal : ") + days(normal),
            QStringLiteral("Paiement · délai maximal : ") + days(maximum), QStringLiteral("Marge de délai : ") + days(margin)};
}

} // namespace kavelin::ombrevo
