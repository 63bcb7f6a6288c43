/*
 * Paints a button as a rounded card with a glyph at the left and one or two lines of text beside
 * it. setTexts stores the wording and asks for a repaint; sizeHint and paintEvent measure with the
 * same theme fonts, so they have to change together. The title passes through shownTitle for both
 * painting and the accessible name, while the subtitle is painted as given.
 */
#include "commerce/kavelin_catalog_tile.h"

#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QPainter>

namespace kavelin::commerce {

using namespace kavelin::theme;

KavelinCatalogTile::KavelinCatalogTile(management::ManagementGlyph glyph, QWidget *parent) : QAbstractButton(parent), _glyph(glyph) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The mask is applied while painting, so the painted title follows a switch of the privacy
    // mode with a repaint alone.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool) { update(); });
}

void KavelinCatalogTile::setTexts(QString title, QString subtitle, bool sensitiveTitle) {
    _title = std::move(title);
    _subtitle = std::move(subtitle);
    _sensitive = sensitiveTitle;
    setAccessibleName(shownTitle());
    update();
}

QString KavelinCatalogTile::shownTitle() const {
    return _sensitive ? utils::maskSensitiveFreeText(_title, privacy::tutorialMaskingActive()) : _title;
}

QSize KavelinCatalogTile::sizeHint() const {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QFontMetrics title(theme.font(KavelinTextRole::bodyMedium, QFont::DemiBold));
    const QFontMetrics small(theme.font(KavelinTextRole::bodySmall));
    // The 20 px are spare height around the text. With a title line of 18 px and a small line of
    // 15 px the hint is 53 px, or 38 px without a subtitle.
    return {360, title.height() + (_subtitle.isEmpty() ? 0 : small.height()) + 20};
}

void KavelinCatalogTile::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward keeps the 1 px outline whole inside the widget instead of cut at its
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface;
    if ((underMouse() || hasFocus()) && isEnabled()) fill = colors::blend(colors::withOpacity(theme.scheme.onSurface, 0.06), fill);
    p.setBrush(fill);
    p.setPen(QPen(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.muted(), 1));
    p.drawRoundedRect(box, 10, 10);
    const QColor ink = isEnabled() ? theme.scheme.onSurface : colors::withOpacity(theme.scheme.onSurface, 0.45);
    const QRectF glyph(12, (height() - 20) / 2.0, 20, 20);
    management::paintManagementGlyph(p, _glyph, glyph, isEnabled() ? theme.scheme.primary : ink);
    const QFont titleFont = theme.font(KavelinTextRole::bodyMedium, QFont::DemiBold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF titleMetrics(titleFont), smallMetrics(smallFont);
    const double left = glyph.right() + 12;
    // At a width of 360 the text starts at 44 and gets 360 - 44 - 12 = 304 px. The floor of 20
    // keeps the elision width positive on a very narrow tile.
    const double room = std::max(20.0, width() - left - 12);
    double y = (height() - titleMetrics.height() - (_subtitle.isEmpty() ? 0 : smallMetrics.height())) / 2;
    p.setFont(titleFont);
    p.setPen(ink);
    p.drawText(QPointF(left, y + titleMetrics.ascent()), titleMetrics.elidedText(shownTitle(), Qt::ElideRight, room));
    y += titleMetrics.height();
    if (_subtitle.isEmpty()) return;
    p.setFont(smallFont);
    p.setPen(isEnabled() ? theme.muted() : colors::withOpacity(theme.muted(), 0.6));
    p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(_subtitle, Qt::ElideRight, room));
}

} // namespace kavelin::commerce
