/*
 * Holds the waitlist rows for a card list and draws each as a tile with a phone number, text lines
 * and icon buttons. The model owns the rows and the busy flag, and the delegate reads both from
 * it. kavelinWaitlistTileLines() supplies the lines for measuring and for painting, and zones()
 * gives the button places that paint() draws, so a layout change has to go through these two to
 * keep height, text and buttons in step.
 */
#include "commerce/kavelin_waitlist_tile.h"

#include "commerce/kavelin_waitlist_repository.h"
#include "management/kavelin_management_kit.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QPainter>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::theme;

namespace waitlist_tile {

constexpr int kPadding = 12;
constexpr int kButton = 36;

} // namespace waitlist_tile

// The first three lines are present even when a name is empty, because paint() finds the status
// line by its index 2. Only the reason is optional, so a tile has three or four lines.
QStringList kavelinWaitlistTileLines(const Json &row, bool masked) {
    QStringList lines{utils::maskSensitiveFreeText(kavelinWaitlistText(row, "shop_name"), masked),
                      utils::maskSensitiveFreeText(kavelinWaitlistText(row, "product_name"), masked),
                      kavelinWaitlistStatus(row) + QStringLiteral(" · ") + kavelinWaitlistUntilText(row)};
    const QString reason = kavelinWaitlistText(row, "reason");
    if (!reason.isEmpty()) lines.append(utils::maskSensitiveFreeText(reason, masked));
    return lines;
}

// A reset makes views drop their indexes and selection; append() leaves the existing rows in
// place.
void KavelinWaitlistModel::setRows(QList<Json> rows) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

void KavelinWaitlistModel::append(const QList<Json> &rows) {
    // An empty list would give a last row before the first, which beginInsertRows() does not
    // accept.
    if (rows.isEmpty()) return;
    // The last row is inclusive: 10 rows added to 20 are announced as 20 to 29.
    beginInsertRows({}, int(_rows.size()), int(_rows.size() + rows.size()) - 1);
    _rows.append(rows);
    endInsertRows();
}

void KavelinWaitlistModel::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    // The buttons' enabled state comes from the busy flag, so all rows are reported as changed to
    // have them repainted. An empty model has no valid index to report.
    if (!_rows.isEmpty()) emit dataChanged(index(0), index(int(_rows.size()) - 1));
}

// A flat list: rows have no children, so a valid parent gives zero.
int KavelinWaitlistModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant KavelinWaitlistModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    // Masked here as well as in paint(), so that accessibility tools do not get the full number
    // while masking is on.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return utils::maskSensitiveNumber(kavelinWaitlistText(_rows[index.row()], "phone_digits"), privacy::tutorialMaskingActive());
    return {};
}

int KavelinWaitlistTileDelegate::cardHeight(const QModelIndex &index, int) const {
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    const QFontMetrics title(theme.font(KavelinTextRole::titleSmall, QFont::Bold));
    const QFontMetrics small(theme.font(KavelinTextRole::bodySmall));
    // Only the number of lines matters, and masking does not change it, since the reason is tested
    // before it is masked.
    const int lines = int(kavelinWaitlistTileLines(_model->row(index.row()), false).size());
    // The buttons set the minimum height. With a title of 20, four lines of 16 and the padding,
    // the tile is 20 + 64 + 24 = 108 pixels high.
    return std::max(waitlist_tile::kButton, title.height() + lines * small.height()) + 2 * waitlist_tile::kPadding;
}

QList<KavelinCardZone> KavelinWaitlistTileDelegate::zones(const QModelIndex &index, const QRect &rect) const {
    namespace d = waitlist_tile;
    QList<KavelinCardZone> zones;
    if (!index.isValid()) return zones;
    const Json &row = _model->row(index.row());
    const bool enabled = !_model->isBusy();
    // QRect::right() is the last pixel inside, hence the + 1. In a tile 300 wide starting at 0,
    // right() is 299 and the button covers 252 to 287, leaving 12 pixels free.
    QRect box(rect.right() - d::kPadding - d::kButton + 1, rect.top() + d::kPadding, d::kButton, d::kButton);
    // Running and due entries can still be withdrawn; a withdrawn one cannot.
    if (json::member(row, "cancelled_at").is_null()) {
        zones.append({int(KavelinWaitlistTileAction::withdraw), box, enabled, QStringLiteral("Retirer de Q")});
        // Moves the edit button left with a gap of 4, from 252 to 212 in that example. Without a
        // withdraw button, edit takes the corner itself.
        box.translate(-d::kButton - 4, 0);
    }
    zones.append({int(KavelinWaitlistTileAction::edit), box, enabled, QStringLiteral("Modifier la date / le motif")});
    return zones;
}

void KavelinWaitlistTileDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = waitlist_tile;
    const Json &row = _model->row(index.row());
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    // Read once, so the number and the lines of one tile are masked alike.
    const bool masked = privacy::tutorialMaskingActive();
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect tile = option.rect;
    p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    p.setPen(QPen(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.muted(), 1));
    // Half a pixel inwards puts the 1-pixel outline on whole pixels and keeps it inside the tile.
    p.drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    int right = tile.right() - d::kPadding;
    for (const KavelinCardZone &zone : zones(index, tile)) {
        // Text ends 8 pixels before the leftmost button, whichever buttons the row has.
        right = std::min(right, zone.rect.left() - 8);
        KavelinManagementButtonLook look;
        look.kind = KavelinManagementButton::Kind::icon;
        look.glyph = KavelinWaitlistTileAction(zone.action) == KavelinWaitlistTileAction::edit ? ManagementGlyph::edit : ManagementGlyph::close;
        look.enabled = zone.enabled;
        paintManagementButton(p, QRectF(zone.rect), theme, look);
    }
    const double left = tile.left() + d::kPadding;
    // On a very narrow tile the text keeps 40 pixels, even if it then reaches under the buttons.
    const double width = std::max(40.0, right - left);
    const QFont titleFont = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF titleMetrics(titleFont), smallMetrics(smallFont);
    double y = tile.top() + d::kPadding;
    p.setFont(titleFont);
    p.setPen(theme.scheme.onSurface);
    const QString number = utils::maskSensitiveNumber(kavelinWaitlistText(row, "phone_digits"), masked);
    // drawText() takes the baseline, so the ascent is added to the top of the line.
    p.drawText(QPointF(left, y + titleMetrics.ascent()), titleMetrics.elidedText(number, Qt::ElideRight, width));
    y += titleMetrics.height();
    p.setFont(smallFont);
    const QStringList lines = kavelinWaitlistTileLines(row, masked);
    for (int i = 0; i < lines.size(); ++i) {
        // The status and end time stand out in the main text colour; the other lines are muted.
        p.setPen(i == 2 ? theme.scheme.onSurface : theme.muted());
        p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(lines.at(i), Qt::ElideRight, width));
        y += smallMetrics.height();
    }
    p.restore();
}

} // namespace kavelin::commerce
