/*
 * Draws a picker of country chips fanned out around an origin point and reports a chosen country
 * or a dismissal. The static show wraps it in a movable frame and gives it to the overlay host.
 * Painting, hit testing and header placement all read one chip layout, recomputed when the
 * countries, the origin or the size change. A single progress value drives the backdrop, header
 * and chips, rising on opening and falling back in close. The shared finished flag keeps the
 * endings exclusive: finishClose, discard and the coroutine watching the host's entry each test it
 * before acting.
 */
#include "composer/country_burst_overlay.h"

#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_routes.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <cmath>

namespace kavelin::message {

namespace {

constexpr int kOpenMs = 250;
constexpr int kCloseMs = 160;
constexpr double kHeaderHeight = 62; // the least height: a title and one line of subtitle
constexpr double kBurstHeaderPadTop = 10;
constexpr double kBurstHeaderPadBottom = 10;
// The title starts at the text area's top, so the subtitle's offset of 22 leaves 2 between them.
constexpr double kBurstHeaderTitleHeight = 20;
constexpr double kBurstHeaderSubtitleTop = 22; // below the text area's top

struct HeaderSpec {
    QString key, title, subtitle;
    bool payment = false;
};

// Any mode other than "payment" gets the country texts and colours.
HeaderSpec headerSpec(const QString &mode) {
    if (mode == QLatin1String("payment"))
        return {QStringLiteral("payment"), QStringLiteral("Moyens de paiement"),
                QStringLiteral("Choisissez un pays pour afficher le bloc a copier."), true};
    return {QStringLiteral("country"), QStringLiteral("Sequence pays"),
            QStringLiteral("Choisissez un pays pour lancer la sequence Galbern."), false};
}

QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(std::clamp(a, 0.0, 1.0)));
    return c;
}

} // namespace

ComposerCountryBurstOverlay::ComposerCountryBurstOverlay(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)) {
    setObjectName(QStringLiteral("country-burst-root"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // The host has not sized the widget yet, so this layout is provisional; resizeEvent computes
    // the real one.
    relayout();
    QPointer<ComposerCountryBurstOverlay> self = this;
    _animation = ui::motion::animate(
        this, kOpenMs,
        [self](double t) {
            // Once closing has begun the reverse animation owns the progress, and a late opening
            // tick must not overwrite it.
            if (!self || self->_closing) return;
            self->_t = t;
            // Qualified because the class's own update, which takes countries, hides the repaint
            // request of QWidget.
            self->QWidget::update();
        },
        {}, QEasingCurve::Linear);
}

// Returns null when there is no context or no host above it; the parameters are then dropped and
// no callback runs.
ComposerCountryBurstOverlay *ComposerCountryBurstOverlay::show(QWidget *context, Params params) {
    ui::OverlayHost *host = context ? ui::OverlayHost::of(context) : nullptr;
    if (!host) return nullptr;
    auto *overlay = new ComposerCountryBurstOverlay(std::move(params));
    // The movable frame without padding, the burst filling it: the origin stays in the layer's
    // coordinates until the handle moves the whole burst.
    KavelinMovablePopupOptions frameOptions;
    frameOptions.margin = QMargins();
    frameOptions.placement = [](const QRect &area, const QSize &) { return area; };
    QWidget *content = new KavelinMovablePopup(overlay, frameOptions);
    QWidget *origin = overlay->_params.originContext;
    // Only an origin that belongs to a popup route gets the wrapper that ties the burst's
    // visibility to it.
    if (origin && popup_routes::routeOf(origin)) content = new KavelinOriginOverlayVisibility(origin, content);
    ui::OverlayOptions options;
    options.name = QStringLiteral("kavelin.composer.country_burst");
    // Not modal: the burst's own backdrop takes the pointer while it shows, and nothing does
    // while its page is covered.
    options.modal = false;
    // The overlay draws its own backdrop and closes through its reverse animation.
    // Escape is the window's: it closes the entry at once, and the watch below dismisses.
    options.barrierDismissible = false;
    options.escapeDismisses = true;
    options.transition = ui::OverlayTransition::none;
    options.placement = ui::overlay_placement::fill();
    // Tracks the overlay across the call to the host, so a null pointer is returned if it is
    // destroyed meanwhile.
    QPointer<ComposerCountryBurstOverlay> guard = overlay;
    Task<QVariant> shown = host->show(content, options);
    // The entry went away without the burst's own close (Escape, the window closing): dismiss once.
    [](Task<QVariant> entry, std::shared_ptr<bool> finished, std::function<void()> onDismiss) -> Task<void> {
        // The lambda captures nothing on purpose: it is a temporary that is gone after the first
        // suspension, whereas parameters live in the coroutine's frame. The flag is shared for the
        // same reason, as it can be read after the overlay is destroyed.
        co_await std::move(entry);
        if (*finished) co_return;
        *finished = true;
        if (onDismiss) onDismiss();
    }(std::move(shown), overlay->_finished, overlay->_params.onDismiss);
    if (guard) guard->setFocus();
    return guard;
}

void ComposerCountryBurstOverlay::update(QList<galbern::GalbernCountry> countries, bool loading, int highlightIndex) {
    // Late data must not rearrange the chips while they fade out.
    if (_closing) return;
    _params.countries = std::move(countries);
    _params.loading = loading;
    _params.highlightIndex = highlightIndex;
    relayout();
    QWidget::update();
}

void ComposerCountryBurstOverlay::setOrigin(QPointF origin) {
    _params.origin = origin;
    // The rows and their window are derived from the origin, so a repaint alone would leave the
    // chips at their old places.
    relayout();
    QWidget::update();
}

void ComposerCountryBurstOverlay::setMode(QString mode) {
    if (mode == _params.mode) return;
    _params.mode = std::move(mode);
    // No relayout: chips do not depend on the mode, and the header's rectangle is computed afresh
    // whenever it is needed.
    QWidget::update();
}

// Ends the burst at once, without animation and without calling onSelect or onDismiss. Setting the
// flag before the host closes the entry keeps the watch in show from dismissing, and turns a
// finishClose still to come into a no-op.
void ComposerCountryBurstOverlay::discard() {
    if (*_finished) return;
    *_finished = true;
    _closing = true;
    if (_animation) _animation->stop();
    if (auto *host = ui::OverlayHost::of(this)) host->close(this);
}

// Shared by measuring and painting. The weight is left out because it depends on the chip: the
// layout and paintEvent set it separately and must agree.
QFont ComposerCountryBurstOverlay::chipFont(const QWidget *context) {
    QFont f = context ? context->font() : QFont();
    f.setPixelSize(14);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.12);
    return f;
}

void ComposerCountryBurstOverlay::relayout() {
    _layout = computeCountryBurstLayout(_params.countries, _params.highlightIndex, chipFont(this), _params.origin, 1.0,
                                        QSizeF(size()));
}

void ComposerCountryBurstOverlay::resizeEvent(QResizeEvent *) { relayout(); }

void ComposerCountryBurstOverlay::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    passPointerThrough(false);
}

void ComposerCountryBurstOverlay::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    passPointerThrough(true);
}

// Hidden (its page covered), the burst's frame and entry let every press reach what is below.
void ComposerCountryBurstOverlay::passPointerThrough(bool through) {
    // Stops before the top-level window, which must go on receiving the mouse for everything else.
    // The flag is cleared again when the burst is shown.
    for (QWidget *holder = parentWidget(); holder && !holder->isWindow(); holder = holder->parentWidget())
        holder->setAttribute(Qt::WA_TransparentForMouseEvents, through);
}

// Chips start one after another, 0.035 of the progress apart and at most 0.5 late, and the rest is
// stretched so that all finish at 1. Chip 10 waits until 0.35 and is halfway through its own time
// at 0.675. The OutBack curve goes past 1 before settling.
double ComposerCountryBurstOverlay::chipProgress(int index) const {
    const double delay = std::clamp(0.035 * index, 0.0, 0.5);
    const double x = std::clamp((_t - delay) / (1 - delay), 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutBack).valueForProgress(x);
}

std::optional<int> ComposerCountryBurstOverlay::chipAt(QPointF point) const {
    if (_closing) return std::nullopt;
    // Searched from the last chip because later ones are painted on top. The test uses final
    // rectangles, so a chip still well short of its place (below 0.92) does not answer.
    for (int i = int(_layout.size()) - 1; i >= 0; --i) {
        if (chipProgress(i) < 0.92) continue;
        if (_layout[i].rect().contains(point)) return i;
    }
    return std::nullopt;
}

QString ComposerCountryBurstOverlay::headerSubtitle() const { return headerSpec(_params.mode).subtitle; }

QFont ComposerCountryBurstOverlay::headerSubtitleFont() const {
    QFont sub = chipFont(this);
    sub.setPixelSize(12);
    sub.setWeight(QFont::DemiBold);
    return sub;
}

QRectF ComposerCountryBurstOverlay::headerSubtitleRect() const {
    const QRectF header = headerRect();
    const double top = header.top() + kBurstHeaderPadTop + kBurstHeaderSubtitleTop;
    // Indents the text by 18 on the left and 14 on the right. The width must stay equal to the one
    // headerRect wraps the subtitle at, or the computed height would not fit the drawn lines.
    return QRectF(header.left() + 18, top, header.width() - 32, header.bottom() - kBurstHeaderPadBottom - top);
}

QRectF ComposerCountryBurstOverlay::headerRect() const {
    const QRectF safe = countryBurstSafeRect(QSizeF(size()));
    const double width = countryBurstClamp(safe.width() - 8, 220, 360);
    // The box is practically endless in height, so only the width limits the wrapping and the full
    // text height comes back.
    const QRectF wrapped = QFontMetricsF(headerSubtitleFont())
                               .boundingRect(QRectF(0, 0, width - 32, 1e6), Qt::TextWordWrap | Qt::AlignLeft, headerSubtitle());
    // A wrapped subtitle 30 high gives 10 + 22 + 30 + 10 = 72; one 15 high would give 57 and is
    // raised to 62.
    const double headerHeight =
        std::max(kHeaderHeight, std::ceil(kBurstHeaderPadTop + kBurstHeaderSubtitleTop + wrapped.height() + kBurstHeaderPadBottom));
    QRectF anchor;
    for (const CountryBurstChipLayout &chip : _layout) anchor = anchor.isNull() ? chip.rect() : anchor.united(chip.rect());
    // Without chips the header is placed above a box of 240 by 34 centered on the origin.
    if (anchor.isNull()) anchor = QRectF(_params.origin.x() - 120, _params.origin.y() - 17, 240, 34);
    const double left = countryBurstClamp(anchor.center().x() - width / 2, safe.left() + 2, safe.right() - width - 2);
    // Sits 14 above the highest chip, but staying in the safe rectangle comes first when there is
    // less room.
    const double top = countryBurstClamp(anchor.top() - headerHeight - 14, safe.top() + 2,
                                         safe.bottom() - headerHeight - 2);
    return QRectF(left, top, width, headerHeight);
}

void ComposerCountryBurstOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const auto &s = theme.scheme;
    p.fillRect(rect(), withAlpha(Qt::black, 0.42 * _t));

    // Header.
    const HeaderSpec spec = headerSpec(_params.mode);
    const double headerScale = 0.9 + 0.1 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(_t);
    const QRectF header = headerRect();
    p.save();
    p.setOpacity(std::clamp(_t, 0.0, 1.0));
    // Moving to the center, scaling and moving back makes the header grow about its own middle;
    // the extra offset lets it rise by 10 as it appears.
    p.translate(header.center());
    p.scale(headerScale, headerScale);
    p.translate(-header.center() + QPointF(0, (1 - _t) * 10));
    p.setPen(QPen(withAlpha(s.outlineVariant, 0.8), 1));
    p.setBrush(withAlpha(spec.payment ? s.secondaryContainer : s.surfaceContainerHigh, 0.97));
    p.drawRoundedRect(header, 20, 20);
    QFont title = chipFont(this);
    title.setPixelSize(15);
    title.setWeight(QFont::ExtraBold);
    p.setFont(title);
    p.setPen(spec.payment ? s.onSecondaryContainer : s.onSurface);
    const QRectF subtitle = headerSubtitleRect();
    // The title has one line and is elided, whereas the subtitle wraps and the header grows with
    // it.
    p.drawText(QRectF(subtitle.left(), header.top() + kBurstHeaderPadTop, subtitle.width(), kBurstHeaderTitleHeight),
               Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(spec.title, Qt::ElideRight, int(subtitle.width())));
    p.setFont(headerSubtitleFont());
    p.setPen(withAlpha(spec.payment ? s.onSecondaryContainer : s.onSurfaceVariant, 0.9));
    p.drawText(subtitle, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, spec.subtitle);
    p.restore();

    // The loading bubble shows only while there are no chips; a reload with chips present keeps
    // them on screen.
    if (_params.loading && _layout.isEmpty()) {
        const QRectF bubble(_params.origin.x() - 68, _params.origin.y() - 28, 152, 34);
        p.save();
        p.setOpacity(std::clamp(_t, 0.0, 1.0));
        const double scale = 0.72 + 0.28 * _t;
        p.translate(bubble.center());
        p.scale(scale, scale);
        p.translate(-bubble.center());
        p.setPen(QPen(s.outlineVariant, 1));
        p.setBrush(s.surfaceContainerHigh);
        p.drawRoundedRect(bubble, 17, 17);
        p.setPen(QPen(s.primary, 2));
        p.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, negative being clockwise: the arc runs from
        // twelve o'clock round to nine, leaving the upper left quarter open.
        p.drawArc(QRectF(bubble.left() + 12, bubble.center().y() - 8, 16, 16), 90 * 16, -270 * 16);
        p.setFont(chipFont(this));
        p.setPen(s.onSurface);
        p.drawText(bubble.adjusted(34, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Chargement..."));
        p.restore();
        return;
    }

    for (int i = 0; i < _layout.size(); ++i) {
        const CountryBurstChipLayout &chip = _layout[i];
        const double pr = chipProgress(i);
        // Travels from the origin to the final center, slightly beyond it while the progress
        // exceeds 1.
        const QPointF c = _params.origin + (chip.center - _params.origin) * pr;
        p.save();
        // The overshoot suits position and scale but not opacity, so it is clamped here.
        p.setOpacity(QEasingCurve(QEasingCurve::OutQuad).valueForProgress(std::clamp(pr, 0.0, 1.0)));
        p.translate(c);
        // The tilt is in radians, converted for the painter: about 2.3 degrees at the start,
        // alternating in direction, and none at the end.
        p.rotate(((1 - pr) * (i % 2 == 1 ? -0.04 : 0.04)) * 180 / M_PI);
        p.scale(0.7 + 0.3 * pr, 0.7 + 0.3 * pr);
        const QRectF r(-chip.size.width() / 2, -chip.size.height() / 2, chip.size.width(), chip.size.height());
        const double radius = chip.size.height() / 2;
        if (chip.highlighted) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(Qt::black, 0.22));
            p.drawRoundedRect(r.translated(0, 3), radius, radius);
            p.setPen(QPen(withAlpha(s.primary, 0.66), 1.4));
            p.setBrush(withAlpha(s.secondaryContainer, 0.98));
        } else {
            p.setPen(QPen(withAlpha(s.outlineVariant, 0.8), 1));
            p.setBrush(withAlpha(s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface, 0.96));
        }
        p.drawRoundedRect(r, radius, radius);
        QFont f = chipFont(this);
        // Must match the weight the layout measured with. The chip is 60 wider than its label and
        // this box 24 narrower than the chip, so 36 is spare and text is elided only when the
        // width was capped.
        f.setWeight(chip.highlighted ? QFont::ExtraBold : QFont::Bold);
        p.setFont(f);
        p.setPen(chip.highlighted ? s.onSecondaryContainer : s.onSurface);
        const QRectF textBox = r.adjusted(12, 4, -12, -4);
        p.drawText(textBox, Qt::AlignCenter,
                   p.fontMetrics().elidedText(countryBurstChipLabel(chip.country), Qt::ElideRight, int(textBox.width())));
        p.restore();
    }
}

// Listed from back to front, because keyAt searches from the end. The highlight's region follows
// its chip's with the same rectangle, so it is the one found there.
QList<ComposerCountryBurstOverlay::KeyedRegion> ComposerCountryBurstOverlay::keyedRegions() const {
    QList<KeyedRegion> regions;
    regions.append({QStringLiteral("country-burst-backdrop"), QRectF(rect())});
    regions.append({QStringLiteral("country-burst-header-") + headerSpec(_params.mode).key, headerRect()});
    if (_params.loading && _layout.isEmpty())
        regions.append({QStringLiteral("country-burst-loading"), QRectF(_params.origin.x() - 68, _params.origin.y() - 28, 152, 34)});
    for (const CountryBurstChipLayout &chip : _layout) {
        const QString iso = chip.country.iso2.trimmed().toUpper();
        regions.append({QStringLiteral("country-burst-chip-") + iso, chip.rect()});
        if (chip.highlighted) regions.append({QStringLiteral("country-burst-highlight-") + iso, chip.rect()});
    }
    return regions;
}

QString ComposerCountryBurstOverlay::keyAt(QPointF point) const {
    const QList<KeyedRegion> regions = keyedRegions();
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (it->rect.contains(point)) return it->key;
    return {};
}

void ComposerCountryBurstOverlay::mousePressEvent(QMouseEvent *event) {
    // Accepted even while closing, so the press does not travel on to the parent widgets.
    event->accept();
    if (_closing) return;
    if (const std::optional<int> hit = chipAt(event->position())) {
        close(_layout[*hit].country);
        return;
    }
    // With chips shown, a press beside them dismisses, even on the header. Before any chip exists,
    // a press on the header is ignored.
    if (!_layout.isEmpty() || !headerRect().contains(event->position())) close();
}

void ComposerCountryBurstOverlay::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !_layout.isEmpty()) {
        // The same clamp as in the layout, so Enter picks the chip that is drawn as highlighted.
        const int h = std::clamp(_params.highlightIndex, 0, int(_layout.size()) - 1);
        close(_layout[h].country);
        return;
    }
    if (_params.keyTarget && !_closing) {
        // The burst holds the focus, so other keys are passed on as a fresh event and the target
        // keeps responding to them.
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(), ushort(event->count()));
        QCoreApplication::sendEvent(_params.keyTarget, &copy);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ComposerCountryBurstOverlay::close(std::optional<galbern::GalbernCountry> country) {
    // The first close decides the outcome; a second press during the fade cannot change the
    // choice.
    if (_closing) return;
    _closing = true;
    _chosen = std::move(country);
    if (_animation) _animation->stop();
    // Closing early fades from the progress reached instead of jumping to full: from 0.6, the
    // halfway point shows 0.3.
    const double from = _t;
    QPointer<ComposerCountryBurstOverlay> self = this;
    ui::motion::animate(
        this, kCloseMs,
        [self, from](double v) {
            if (!self) return;
            self->_t = from * (1 - v);
            self->QWidget::update();
        },
        [self]() {
            if (self) self->finishClose();
        },
        QEasingCurve::Linear);
}

void ComposerCountryBurstOverlay::finishClose() {
    if (*_finished) return;
    *_finished = true;
    // Copied out so that nothing of this object is read after the host closes the entry. The flag
    // is already set, so the watch in show stays silent and just one of the two callbacks can run.
    const std::optional<galbern::GalbernCountry> chosen = _chosen;
    const std::function<void(galbern::GalbernCountry)> onSelect = _params.onSelect;
    const std::function<void()> onDismiss = _params.onDismiss;
    if (auto *host = ui::OverlayHost::of(this)) host->close(this);
    if (chosen) {
        if (onSelect) onSelect(*chosen);
    } else if (onDismiss) {
        onDismiss();
    }
}

} // namespace kavelin::message
