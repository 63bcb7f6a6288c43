/*
 * Turns a price snapshot into the texts of the preview block and then into its widgets. The card
 * functions return plain icon, title and text records, and the builder alone turns these into
 * cards, so wording and layout can change apart. Price cards use the snapshot's own fields plus
 * one single offer from its raw map, while the terms cards read that raw map's lists. The two
 * share a rule: the single offer is shown just when the map holds no offers array. Missing values
 * become dashes instead of removing a card.
 */
#include "queue_delay/queue_delay_price_preview.h"

#include "queue_delay/queue_delay_flow_row.h"
#include "queue_delay/queue_delay_price_text.h"
#include "queue_delay/queue_delay_pricing_card.h"
#include "queue_delay/queue_delay_reference_chip.h"
#include "queue_delay_values/relance_values.h"
#include "privacy/kavelin_tutorial_text.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace price_preview {

using Icon = QueueDelayFormIcon;

// A stored value as the server wrote it: an integer without decimals, a text trimmed.
QString stored(const Json &map, const char *key) {
    // The order of the type tests matters: numbers are handled first, and whatever gives no usable
    // text, such as null, a boolean, an object or a blank string, ends at the dash below.
    const Json &value = json::member(map, key);
    if (value.is_number_integer() || value.is_number_unsigned()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Whole floats go through qint64 because QString::number writes six significant digits by
        // default: 1250000.0 would come out as 1.25e+06 and here gives 1250000. The 1e15 bound
        // keeps the cast in range and sends infinity to the other branch, while 12.5 stays 12.5.
        return number == std::floor(number) && std::abs(number) < 1e15 ? QString::number(qint64(number)) : QString::number(number);
    }
    if (value.is_string()) {
        const QString text = json::string(value).trimmed();
        if (!text.isEmpty()) return text;
    }
    return QStringLiteral("—");
}

// The text decides alone: without it the result is "--" even when a total is known. A text that is
// present is used as it stands, since the trim serves the blank test only.
QString instalmentText(const std::optional<QString> &text, std::optional<double> total) {
    if (!text || text->trimmed().isEmpty()) return QStringLiteral("--");
    return *text + QStringLiteral(" • total ") + formatFcfa(total);
}

// Adapts the form icon painter to the callback a card or chip takes. The icon is captured by
// value, so the callback stays valid after this call and can be run at each repaint.
QueueDelayChipIcon paintOf(Icon icon) {
    return [icon](QPainter &p, const QRectF &box, const QColor &color) { paintQueueDelayFormIcon(p, icon, box, color); };
}

} // namespace price_preview

QList<QueueDelayPreviewCard> queueDelayPricePreviewCards(const QueueDelayPriceSnapshot &snapshot) {
    namespace d = price_preview;
    QList<QueueDelayPreviewCard> cards;
    // The euro part is computed from the numeric priceFcfa and the rate, not read out of
    // priceText, so the two fields must describe the same price.
    const QString price = snapshot.priceText.trimmed().isEmpty()
                              ? QStringLiteral("--")
                              : snapshot.priceText + QStringLiteral(" (") + formatEuroApprox(snapshot.priceFcfa, snapshot.eurRate) +
                                    QLatin1Char(')');
    cards << QueueDelayPreviewCard{d::Icon::payments, QStringLiteral("Prix actuel"), price};
    cards << QueueDelayPreviewCard{d::Icon::splitScreen, QStringLiteral("3x"), d::instalmentText(snapshot.threeXText, snapshot.threeXTotalFcfa)};
    cards << QueueDelayPreviewCard{d::Icon::weekView, QStringLiteral("5x"), d::instalmentText(snapshot.fiveXText, snapshot.fiveXTotalFcfa)};
    // A negative discount means a surcharge: -5 gives "Majoration" with "+5 %", and 10 gives
    // "Rabais" with "10 %". A missing percent keeps the title "Rabais" with a dash as its value.
    const bool surcharge = snapshot.discountPercent && *snapshot.discountPercent < 0;
    cards << QueueDelayPreviewCard{d::Icon::percent, surcharge ? QStringLiteral("Majoration") : QStringLiteral("Rabais"),
                                   queueDelayAdjustmentValue(snapshot.discountPercent)};
    const Json &raw = snapshot.raw;
    const Json &offer = json::member(raw, "commercial_offer");
    // An offers array, even an empty one, suppresses this card, so an offer listed by
    // queueDelayProductTermsCards does not appear twice.
    if (!json::member(raw, "commercial_offers").is_array() && offer.is_object()) {
        const std::optional<double> quantity = readRelanceDouble(json::member(offer, "quantity"));
        const std::optional<double> total = readRelanceDouble(json::member(offer, "total_fcfa"));
        // Quantity and total are both required, while the unit price is an optional addition to
        // the text. The quantity is cut to an integer for the title, so 3.0 reads "Offre x3".
        if (quantity && total) {
            QString text = formatFcfa(total);
            if (const std::optional<double> unit = readRelanceDouble(json::member(offer, "unit_effective_fcfa")))
                text += QStringLiteral(" • ") + formatFcfa(unit) + QStringLiteral(" / produit");
            cards << QueueDelayPreviewCard{d::Icon::inventory, QStringLiteral("Offre x") + QString::number(qint64(*quantity)), text};
        }
    }
    return cards;
}

QList<QueueDelayPreviewCard> queueDelayProductTermsCards(const Json &raw) {
    namespace d = price_preview;
    QList<QueueDelayPreviewCard> cards;
    const Json &offers = json::member(raw, "commercial_offers");
    if (offers.is_array())
        for (const Json &offer : offers) {
            // Entries that are not objects are skipped, but an object that lacks a key still gets
            // its card, with a dash in that value's place.
            if (!offer.is_object()) continue;
            cards << QueueDelayPreviewCard{d::Icon::inventory, QStringLiteral("Offre ×") + d::stored(offer, "quantity"),
                                           d::stored(offer, "total_fcfa") + QStringLiteral(" FCFA • ") +
                                               d::stored(offer, "unit_effective_fcfa") + QStringLiteral(" FCFA / produit")};
        }
    const Json &plans = json::member(raw, "installment_plans");
    if (plans.is_array())
        for (const Json &plan : plans) {
            if (!plan.is_object()) continue;
            cards << QueueDelayPreviewCard{d::Icon::calendar,
                                           d::stored(plan, "count") + QStringLiteral(" tranches · rabais ") +
                                               d::stored(plan, "discount_percent") + QStringLiteral(" %"),
                                           d::stored(plan, "each_fcfa") + QStringLiteral(" FCFA / tranche\nDernière : ") +
                                               d::stored(plan, "last_fcfa") + QStringLiteral(" FCFA")};
        }
    return cards;
}

QStringList queueDelayPreviewReferences(const QueueDelayPriceSnapshot &snapshot) {
    // The order is fixed: buildQueueDelayPricePreviewCards pairs these texts with its icons by
    // position.
    return {snapshot.countryName + QStringLiteral(" (") + snapshot.countryIso2 + QLatin1Char(')'),
            QStringLiteral("Capturé le ") + formatDateTimeShort(snapshot.capturedAt),
            QStringLiteral("Config ") + formatDateTimeShort(snapshot.configUpdatedAt)};
}

QWidget *buildQueueDelayPricePreviewCards(const QueueDelayPriceSnapshot &snapshot) {
    namespace d = price_preview;
    // The block has no parent here, so the caller must place it in a layout or give it a parent to
    // own it.
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("queue_delay_price_preview"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto row = [](const QList<QueueDelayPreviewCard> &cards) {
        auto *flow = new QueueDelayFlowRow(8);
        for (const QueueDelayPreviewCard &card : cards) flow->add(new QueueDelayPricingCard(d::paintOf(card.icon), card.title, card.text));
        return flow;
    };
    column->addWidget(row(queueDelayPricePreviewCards(snapshot)));
    const QList<QueueDelayPreviewCard> terms = queueDelayProductTermsCards(snapshot.raw);
    // No terms row is added when the raw map yields no card, which also avoids an extra gap from
    // the column's spacing.
    if (!terms.isEmpty()) {
        QWidget *termsRow = row(terms);
        termsRow->setObjectName(QStringLiteral("queue_delay_product_terms"));
        column->addWidget(termsRow);
    }
    const QString shop = json::string(json::member(snapshot.raw, "shop_name")).trimmed();
    if (!shop.isEmpty()) column->addWidget(new privacy::KavelinTutorialText(QStringLiteral("Boutique : ") + shop));
    auto *references = new QueueDelayFlowRow(8);
    const QStringList texts = queueDelayPreviewReferences(snapshot);
    // One icon for each reference text, in the same order. The loop below is bounded by the texts,
    // so a fourth text needs a fourth icon or the index runs past this array.
    const d::Icon icons[] = {d::Icon::flag, d::Icon::clock, d::Icon::update};
    for (int i = 0; i < texts.size(); ++i) references->add(new QueueDelayReferenceChip(d::paintOf(icons[i]), texts[i]));
    column->addWidget(references);
    return block;
}

} // namespace kavelin::relance
