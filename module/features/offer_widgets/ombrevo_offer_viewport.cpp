/*
 * Shows the offer preview held by the controller, or its settlement message, as one of three
 * stacked pages: an error, a waiting text or the offer. The constructor builds the widgets once
 * and `refresh` refills them in place. Nothing here subscribes to the controller, so `refresh` has
 * to be called after its state changes. `bodyIndex` picks the page from the controller's state,
 * and both `refresh` and `bodyText` follow it. The free functions turn the raw preview map into
 * display strings, with fallbacks for values it doesn't give.
 */
#include "offer_widgets/ombrevo_offer_viewport.h"
#include "server_numbers/server_number.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_schedule_panel.h"
#include "offer_widgets/ombrevo_settlement_actions.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

namespace offer_viewport_detail {

// A value that gives no number, or gives NaN or infinity, counts as 0, so the amounts compared and
// rounded from it stay finite.
double numberOf(const Json &value) {
    const std::optional<double> number = ombrevoAsNum(value);
    return number && std::isfinite(*number) ? *number : 0;
}

// Reads a count with `fallback` for null, unreadable or out-of-range values. A real number is
// rounded to the nearest integer, so 2.6 counts as 3.
qint64 countOf(const Json &value, qint64 fallback) {
    if (value.is_null()) return fallback;
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    // JSON integers skip the detour through double, which can't hold every 64-bit integer exactly.
    if (value.is_number_integer()) return utils::checkedInteger(value, -kLargest, kLargest).value_or(fallback);
    const std::optional<double> parsed = ombrevoAsNum(value);
    if (!parsed) return fallback;
    return utils::checkedIntegerOfReal(std::round(*parsed), -kLargest, kLargest).value_or(fallback);
}

// Rounds to whole francs and does not group the digits: 75800.4 gives "75800 FCFA", unlike
// `ombrevoGroupedAmount`.
QString wholeFcfa(double amount) { return QString::number(qint64(std::round(amount))) + QStringLiteral(" FCFA"); }

// The area takes ownership of `content` and, being resizable, gives it the viewport's width, so
// wrapped labels reflow and scroll vertically. `key` names the area, not the content.
QScrollArea *scrolling(QWidget *content, const QString &key) {
    auto *area = new QScrollArea;
    area->setObjectName(key);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidget(content);
    return area;
}

} // namespace offer_viewport_detail

// Works on the printed digits: 1234567.5 is printed as "1234567.50", trimmed to "1234567.5", then
// split at the point, grouped and joined again as "1 234 567,5".
QString ombrevoGroupedAmount(double amount) {
    const bool whole = amount == std::round(amount);
    QString text = whole ? QString::number(qint64(std::llround(amount))) : QString::number(amount, 'f', 2);
    // The point stops this loop, so zeros of the integer part are kept. For 12.001 the text goes
    // from "12.00" to "12."; the decimals are then empty and no comma is written.
    if (!whole) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    }
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    QString integer = point < 0 ? text : text.left(point);
    const QString decimals = point < 0 ? QString() : text.mid(point + 1);
    // The sign is set aside while grouping; counted as a digit, it would turn -123456 into "- 123
    // 456".
    const bool negative = integer.startsWith(QLatin1Char('-'));
    if (negative) integer.remove(0, 1);
    // Goes from right to left, so an insertion doesn't shift the positions still to come. For
    // "1234567" spaces go in at 4 and then at 1; "123" starts at 0 and gets none.
    for (qsizetype i = integer.size() - 3; i > 0; i -= 3) integer.insert(i, QLatin1Char(' '));
    return (negative ? QStringLiteral("-") : QString()) + integer + (decimals.isEmpty() ? QString() : QLatin1Char(',') + decimals);
}

// Prefers the backend's own display strings, taken from the installment that matches the selected
// count, and formats the raw numbers only where those strings are empty.
OmbrevoPreviewMetrics ombrevoPreviewMetricsForPayload(const Json &raw) {
    namespace d = offer_viewport_detail;
    OmbrevoPreviewMetrics metrics;
    const QString currency = ombrevoAsString(json::member(raw, "currency_code"), QStringLiteral("FCFA"));
    const Json &mode = json::member(raw, "tranche_mode");
    // The mode names the plan when there is one; otherwise the tranche count does.
    metrics.plan = !mode.is_null() ? ombrevoAsString(mode) : ombrevoAsString(json::member(raw, "tranche_count"));
    // A payload without a count is treated as a single payment.
    const qint64 count = d::countOf(json::member(raw, "tranche_count"), 1);
    Json installment;
    const Json &list = json::member(raw, "installments");
    if (list.is_array()) {
        for (const Json &entry : list) {
            if (!entry.is_object()) continue;
            // An entry without a count reads as 0 and so can't match the default count of 1. The
            // first match wins.
            if (d::countOf(json::member(entry, "tranche_count"), 0) == count) {
                installment = entry;
                break;
            }
        }
    }
    const double total = d::numberOf(json::member(raw, "selected_total_fcfa"));
    const double each = d::numberOf(json::member(raw, "selected_each_fcfa"));
    const double compare = d::numberOf(json::member(raw, "compare_total_fcfa"));
    // Floored at 0: a comparison total of 80000 against 75000 saves 5000, while a missing one
    // reads as 0 and gives no saving.
    const double saving = compare > total ? compare - total : 0;
    const QString eachDisplay = ombrevoAsString(json::member(installment, "each_display"));
    const QString totalDisplay = ombrevoAsString(json::member(installment, "total_display"));
    metrics.payment = !eachDisplay.isEmpty() ? eachDisplay : d::wholeFcfa(each);
    metrics.total = !totalDisplay.isEmpty() ? totalDisplay : d::wholeFcfa(total);
    // The saving has only an FCFA figure here, so for another currency the line points to the
    // message text instead.
    metrics.saving = currency == QLatin1String("FCFA") ? d::wholeFcfa(saving) : QStringLiteral("Voir texte");
    return metrics;
}

// The returned parts carry `<b>` markup, so the label that shows them has to be in rich text
// format.
QStringList ombrevoFiguresLine(const OmbrevoController &c) {
    const Json &raw = c.preview.raw;
    if (c.trancheMode == OmbrevoTrancheMode::all) {
        QStringList plans;
        for (int count : OmbrevoControllerState::renderedTranchesForMode(c.showTwoAndFour)) plans << QString::number(count) + QLatin1Char('T');
        // The advance in the preview takes precedence; the controller's own value fills in when
        // the preview gives no number.
        const std::optional<double> advance = ombrevoAsNum(json::member(raw, "advance_fcfa"));
        return {QStringLiteral("Plans ") + plans.join(QStringLiteral(" · ")),
                QStringLiteral("<b>Avance ") + ombrevoGroupedAmount(advance.value_or(c.advanceFcfa)) + QStringLiteral(" FCFA</b>")};
    }
    const OmbrevoPreviewMetrics m = ombrevoPreviewMetricsForPayload(raw);
    return {QStringLiteral("Plan ") + m.plan, QStringLiteral("Paiement ") + m.payment, QStringLiteral("<b>Total ") + m.total + QStringLiteral("</b>"),
            QStringLiteral("Économie ") + m.saving};
}

OmbrevoOfferViewport::OmbrevoOfferViewport(OmbrevoController *controller, std::function<void()> onCopy, std::function<void()> onClose,
                                           QWidget *parent)
    : QWidget(parent), _controller(controller), _onCopy(std::move(onCopy)) {
    namespace d = offer_viewport_detail;
    setObjectName(QStringLiteral("ombrevo-offer-viewport"));
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 10, 12, 10);
    auto *titleRow = new QHBoxLayout;
    _title = new QLabel(QStringLiteral("👁 Aperçu de l’offre"), frame);
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    titleRow->addWidget(_title, 1);
    _copy = new QToolButton(frame);
    _copy->setText(QStringLiteral("📋"));
    _copy->setToolTip(QStringLiteral("Copier le texte de l’offre"));
    _copy->setAccessibleName(_copy->toolTip());
    _copy->setObjectName(QStringLiteral("ombrevo-copy-preview"));
    // The plain offer leaves copying to the owner's callback, while the settlement form writes its
    // text itself. Only the second path checks `copyAllowed` again at the click, since the
    // button's enabled state dates from the last `refresh`.
    connect(_copy, &QToolButton::clicked, this, [this]() {
        if (!_settlement) {
            if (_onCopy) _onCopy();
            return;
        }
        if (!copyAllowed() || !_controller) return;
        const OmbrevoClipboardWrite write = _clipboard ? _clipboard : writeOmbrevoClipboard;
        // A true result means the text was written. On failure the message goes through the
        // controller, so whatever listens to it can show the error.
        if (write(messageText().trimmed())) return;
        _controller->previewError = kCopyFailed;
        _controller->notifyListeners();
    });
    titleRow->addWidget(_copy);
    // Without a close callback there is no close button.
    if (onClose) {
        auto *close = new QToolButton(frame);
        close->setText(QStringLiteral("✕"));
        close->setToolTip(QStringLiteral("Fermer l’aperçu"));
        close->setAccessibleName(close->toolTip());
        close->setObjectName(QStringLiteral("ombrevo-close-preview"));
        connect(close, &QToolButton::clicked, this, std::move(onClose));
        titleRow->addWidget(close);
    }
    column->addLayout(titleRow);
    _progress = new QProgressBar(frame);
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    column->addWidget(_progress);

    // The order in which pages are added fixes their indexes: 0 error, 1 waiting, 2 offer.
    // `bodyIndex` returns these numbers and `setSettlement` reaches the offer page by its index,
    // so the three must change together.
    _body = new QStackedWidget(frame);
    _error = new QLabel;
    _error->setWordWrap(true);
    _error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    QPalette errorPalette = _error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    _error->setPalette(errorPalette);
    _body->addWidget(d::scrolling(_error, QStringLiteral("ombrevo-offer-error")));
    _waiting = new QLabel(kWaiting);
    _waiting->setAlignment(Qt::AlignCenter);
    _waiting->setWordWrap(true);
    _body->addWidget(_waiting);
    auto *offer = new QWidget;
    auto *offerColumn = new QVBoxLayout(offer);
    offerColumn->setContentsMargins(0, 0, 0, 0);
    _simulation = new QLabel(QStringLiteral("Simulation du solde · aucun paiement confirmé."), offer);
    _simulation->setWordWrap(true);
    offerColumn->addWidget(_simulation);
    _figures = new QLabel(offer);
    _figures->setWordWrap(true);
    _figures->setTextFormat(Qt::RichText);
    _message = new QLabel(offer);
    _message->setObjectName(QStringLiteral("ombrevo-message-preview"));
    _message->setWordWrap(true);
    // Plain text keeps the message as it will be copied: characters such as "<" show literally and
    // line breaks survive.
    _message->setTextFormat(Qt::PlainText);
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _message->setFrameShape(QFrame::StyledPanel);
    _message->setMargin(10);
    _message->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _schedule = new OmbrevoSchedulePanel(offer);
    offerColumn->addWidget(_figures);
    offerColumn->addWidget(_message);
    offerColumn->addWidget(_schedule);
    offerColumn->addStretch(1);
    _body->addWidget(d::scrolling(offer, QStringLiteral("ombrevo-viewport-text")));
    column->addWidget(_body, 1);
    refresh();
}

// Switches the same widgets between the two forms. An empty `clipboard` makes the copy button use
// `writeOmbrevoClipboard`. The closing `refresh` is needed because the form also decides the page
// and whether copying is allowed.
void OmbrevoOfferViewport::setSettlement(bool settlement, OmbrevoClipboardWrite clipboard) {
    _settlement = settlement;
    _clipboard = std::move(clipboard);
    _title->setText(settlement ? QStringLiteral("👛 Aperçu Ferlund") : QStringLiteral("👁 Aperçu de l’offre"));
    _copy->setToolTip(settlement ? QStringLiteral("Copier le message Ferlund") : QStringLiteral("Copier le texte de l’offre"));
    _copy->setAccessibleName(_copy->toolTip());
    _waiting->setText(settlement ? kSettlementWaiting : kWaiting);
    _body->widget(2)->setObjectName(settlement ? QStringLiteral("ombrevo-settlement-viewport-text") : QStringLiteral("ombrevo-viewport-text"));
    refresh();
}

QString OmbrevoOfferViewport::messageText() const {
    if (!_controller) return {};
    return _settlement ? ombrevoAsString(json::member(_controller->preview.settlementPreview, "copy_text")) : _controller->preview.copyText;
}

// The offer needs only a usable preview; the settlement also needs its quick actions allowed and a
// text that isn't blank.
bool OmbrevoOfferViewport::copyAllowed() const {
    if (!_controller || !_controller->canUsePreview()) return false;
    if (!_settlement) return true;
    return OmbrevoSettlementActions::allowedFor(_controller->preview.settlementPreview, _controller->settings().settlementQuickActionsEnabled) &&
           !messageText().trimmed().isEmpty();
}

// The order of the checks is the priority. A validation error hides even a current preview, and a
// preview that is empty or no longer current gives way to the waiting text. Without a controller
// the waiting page is chosen.
int OmbrevoOfferViewport::bodyIndex() const {
    if (!_controller) return 1;
    if (_controller->offerValidationError()) return 0;
    if (_controller->preview.raw.empty() || !_controller->hasCurrentPreview()) return 1;
    // Keeps the settlement form from showing an empty message box.
    if (_settlement && messageText().trimmed().isEmpty()) return 1;
    return 2;
}

// The page is worked out now, but the text is what the last `refresh` left in that label.
QString OmbrevoOfferViewport::bodyText() const {
    switch (bodyIndex()) {
    case 0: return _error->text();
    case 1: return _waiting->text();
    default: return _message->text();
    }
}

// Fills only the page about to be shown. With the controller gone, everything stays as it was last
// drawn.
void OmbrevoOfferViewport::refresh() {
    if (!_controller) return;
    const OmbrevoController &c = *_controller;
    _copy->setEnabled(copyAllowed());
    _progress->setVisible(c.previewLoading || c.operationCount > 0);
    const int index = bodyIndex();
    if (index == 0) {
        const QString text = c.offerValidationError().value_or(QString());
        // Compared first so that repeated refreshes with the same error don't make a screen reader
        // announce it again.
        if (_error->text() != text) {
            _error->setText(text);
            // Announced as it appears.
            QAccessibleEvent event(_error, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    } else if (index == 2 && _settlement) {
        _simulation->show();
        _figures->hide();
        _schedule->hide();
        _message->setText(messageText());
    } else if (index == 2) {
        _simulation->hide();
        _figures->show();
        _schedule->show();
        _figures->setText(ombrevoFiguresLine(c).join(QStringLiteral(" &nbsp;·&nbsp; ")));
        // Three steps: the copy text, else the preview's lines with a blank line between them,
        // else a notice that there is no preview.
        QString text = c.preview.copyText;
        if (text.trimmed().isEmpty()) text = c.preview.lines.join(QStringLiteral("\n\n"));
        _message->setText(text.trimmed().isEmpty() ? QStringLiteral("Aperçu indisponible.") : text);
        _schedule->setRaw(c.preview.raw);
    }
    // Switched last, once the page has its new content.
    _body->setCurrentIndex(index);
}

} // namespace kavelin::ombrevo
