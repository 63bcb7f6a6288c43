/*
 * Finds amounts and percents in free price text, and words the discounts, price sources and
 * snapshot details shown to the user. The highlighting runs in two steps: the text is first cut
 * into typed spans, then the HTML function gives each kind its style, so the rules for recognising
 * a run stay apart from those for drawing it. The discount functions share one sign rule: a
 * negative percent is a surcharge and is written with a plus. The details text builds on the
 * source label and leaves out prices that have no text.
 */
#include "queue_delay/queue_delay_price_text.h"

#include "queue_delay_values/relance_values.h"
#include "theme/kavelin_theme.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace kavelin::relance {

namespace price_text {

// The expression is compiled once and shared by later calls. Its alternatives are an FCFA amount,
// a range of percents and a single percent. Without the range, "10-15%" would be highlighted from
// "-15%" on, leaving the 10 plain. The percent sign must touch its digits, so "10 %" with a space
// stays plain.
const QRegularExpression &pattern() {
    // Unicode properties: `\s` then matches U+00A0 and U+202F, which the French format writes.
    static const QRegularExpression re(QStringLiteral(R"(\d[\d\s]*FCFA|-?\d+(?:[,.]\d+)?\s*-\s*\d+(?:[,.]\d+)?%|-?\d+(?:[,.]\d+)?%)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Looks for the words in the `span` characters that end just before `at`. Near the start the
// window shrinks: at 5 with a span of 18 it is the first 5 characters, at 40 it is characters 22
// to 39. The window is lowered before the search, so the words must be given in lower case.
bool before(const QString &text, qsizetype at, int span, const QStringList &words) {
    const QString lead = text.mid(std::max<qsizetype>(0, at - span), std::min<qsizetype>(at, span)).toLower();
    for (const QString &word : words)
        if (lead.contains(word)) return true;
    return false;
}

QString htmlEscaped(const QString &text) {
    QString out = text.toHtmlEscaped();
    // The line breaks are put in after escaping: the other way round, the tags themselves would be
    // escaped and shown as text.
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return out;
}

} // namespace price_text

QList<QueueDelayPriceTextSpan> queueDelayPriceTextSpans(const QString &text) {
    using Kind = QueueDelayPriceTextSpan::Kind;
    QList<QueueDelayPriceTextSpan> spans;
    // The cursor is the end of the last match, and the text between it and the next match becomes
    // a plain span. "Prix 25 000 FCFA, -10%" gives "Prix " plain, the amount, ", " plain, then the
    // percent. An empty text gives no span.
    qsizetype cursor = 0;
    auto it = price_text::pattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > cursor) spans.push_back({text.mid(cursor, match.capturedStart() - cursor), Kind::plain});
        QString run = match.captured();
        // Ordinary spaces alone are replaced, as the narrow and wide no-break ones already hold
        // the run together. This also applies to a range such as "10 - 15%".
        run.replace(QLatin1Char(' '), QChar(0x00A0));
        Kind kind = Kind::percent;
        if (run.endsWith(QStringLiteral("FCFA"))) {
            kind = Kind::amount;
            // The words before an amount decide its kind, and they are looked up in the untouched
            // text, where the match position is valid. The old price is tested first, so it wins
            // when both wordings fall in their windows: "au lieu de 30 000 FCFA" is a compared old
            // price.
            if (price_text::before(text, match.capturedStart(), 18, {QStringLiteral("au lieu de"), QStringLiteral("ancien prix")}))
                kind = Kind::comparedOldPrice;
            else if (price_text::before(text, match.capturedStart(), 28, {QStringLiteral("vous économisez")}))
                kind = Kind::saving;
        }
        spans.push_back({run, kind});
        cursor = match.capturedEnd();
    }
    if (cursor < text.size()) spans.push_back({text.mid(cursor), Kind::plain});
    return spans;
}

QString queueDelayPriceTextHtml(const QString &text, const theme::KavelinTheme &look) {
    using Kind = QueueDelayPriceTextSpan::Kind;
    // A look without a valid variant colour falls back to the normal text colour, because an
    // invalid QColor would still yield a name and be drawn as black.
    const QColor muted = look.scheme.onSurfaceVariant.isValid() ? look.scheme.onSurfaceVariant : look.scheme.onSurface;
    QString html;
    for (const QueueDelayPriceTextSpan &span : queueDelayPriceTextSpans(text)) {
        if (span.kind == Kind::plain) {
            html += price_text::htmlEscaped(span.text);
            continue;
        }
        const QColor color = span.kind == Kind::percent ? look.scheme.onSurface
                             : span.kind == Kind::comparedOldPrice ? muted
                                                                   : kQueueDelayAmountBlue;
        QString style = QStringLiteral("font-weight:900;color:%1;").arg(color.name());
        // Qt's rich text draws a line through in the text's own colour: it cannot be made red here.
        if (span.kind == Kind::comparedOldPrice || span.kind == Kind::saving) style += QStringLiteral("text-decoration:line-through;");
        if (span.kind == Kind::saving) style += QStringLiteral("font-style:italic;");
        // Both values go into a single arg call, which replaces them in one pass. With chained
        // calls, a percent sign followed by a digit in the first value could be taken for a
        // placeholder.
        html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, price_text::htmlEscaped(span.text));
    }
    return html;
}

QString queueDelayAdjustmentValue(std::optional<double> percent) {
    if (!percent || !std::isfinite(*percent)) return QStringLiteral("—");
    // The sign is dropped here and written at the end, where a negative percent gets a plus. Two
    // decimals are written and then trimmed: 12.5 goes from "12,50" to "12,5", and 10 from "10,00"
    // through "10," to "10". The comma test keeps the zeros of a whole number from being cut.
    QString number = QLocale(QLocale::French, QLocale::France).toString(std::abs(*percent), 'f', 2);
    const QString comma = QLocale(QLocale::French, QLocale::France).decimalPoint();
    if (number.contains(comma)) {
        while (number.endsWith(QLatin1Char('0'))) number.chop(1);
        if (number.endsWith(comma)) number.chop(comma.size());
    }
    return (*percent < 0 ? QStringLiteral("+") : QString()) + number + QStringLiteral(" %");
}

QString queueDelayEstimatedAdjustment(std::optional<double> percent) {
    // A missing or non-finite percent is no surcharge, so it reads "Rabais estimé —".
    const bool surcharge = percent && std::isfinite(*percent) && *percent < 0;
    return (surcharge ? QStringLiteral("Majoration estimée ") : QStringLiteral("Rabais estimé ")) + queueDelayAdjustmentValue(percent);
}

bool queueDelaySnapshotIsAgreed(const QueueDelayPriceSnapshot &snapshot) {
    // The source is compared as an exact string, so an empty or unknown one counts as agreed too.
    return snapshot.priceSource != QStringLiteral("galbern_auto") || snapshot.priceIsManual;
}

QString queueDelayPriceSourceLabel(QueueDelayPriceSource source) {
    switch (source) {
    case QueueDelayPriceSource::galbernAuto: return QStringLiteral("Galbern actuel");
    case QueueDelayPriceSource::conversationMessage: return QStringLiteral("Prix de la discussion");
    case QueueDelayPriceSource::manualDiscount: return QStringLiteral("Rabais manuel");
    case QueueDelayPriceSource::manualAmount: return QStringLiteral("Montant manuel");
    }
    // The switch has no default, which lets compilers warn when a new source lacks a label. This
    // return serves values outside the enum.
    return {};
}

QString queueDelayPriceSourceTag(QueueDelayPriceSource source) {
    switch (source) {
    case QueueDelayPriceSource::galbernAuto: return QStringLiteral("Galbern");
    case QueueDelayPriceSource::conversationMessage: return QStringLiteral("Conversation");
    case QueueDelayPriceSource::manualDiscount:
    case QueueDelayPriceSource::manualAmount: return QStringLiteral("Manuel");
    }
    return {};
}

QString queueDelayPriceDetailsText(const QueueDelayPriceSnapshot &s) {
    QStringList lines;
    if (queueDelaySnapshotIsAgreed(s))
        lines << QStringLiteral("Prix accorde: ") + queueDelayPriceSourceLabel(queueDelayPriceSourceFromValue(Json(s.priceSource)));
    lines << QStringLiteral("Produit: ") + s.productName;
    lines << QStringLiteral("Pays: ") + s.countryName + QStringLiteral(" (") + s.countryIso2 + QLatin1Char(')');
    lines << QStringLiteral("Devise: ") + s.currency;
    lines << QStringLiteral("Rabais Galbern enregistre: ") + formatDiscount(s.discountPercent);
    // Takes the amount's text and its number separately: the text is shown as given, and the euro
    // value is worked out from the number at the snapshot's rate.
    const auto withEuro = [&s](const QString &amount, std::optional<double> fcfa) {
        return amount + QStringLiteral(" (") + formatEuroApprox(fcfa, s.eurRate) + QLatin1Char(')');
    };
    if (s.oldPriceText && !s.oldPriceText->trimmed().isEmpty())
        lines << QStringLiteral("Ancien prix: ") + withEuro(*s.oldPriceText, s.oldPriceFcfa);
    // Without a price text the line is left out, whereas the preview card keeps its place and
    // shows "--".
    if (!s.priceText.trimmed().isEmpty()) lines << QStringLiteral("Prix actuel: ") + withEuro(s.priceText, s.priceFcfa);
    if (s.threeXText && !s.threeXText->trimmed().isEmpty())
        lines << QStringLiteral("3x: ") + *s.threeXText + QStringLiteral(" chacun, total ") + withEuro(formatFcfa(s.threeXTotalFcfa), s.threeXTotalFcfa);
    if (s.fiveXText && !s.fiveXText->trimmed().isEmpty())
        lines << QStringLiteral("5x: ") + *s.fiveXText + QStringLiteral(" chacun, total ") + withEuro(formatFcfa(s.fiveXTotalFcfa), s.fiveXTotalFcfa);
    lines << QStringLiteral("Capture le: ") + formatDateTimeShort(s.capturedAt);
    lines << QStringLiteral("Config Galbern: ") + formatDateTimeShort(s.configUpdatedAt);
    return lines.join(QLatin1Char('\n'));
}

} // namespace kavelin::relance
