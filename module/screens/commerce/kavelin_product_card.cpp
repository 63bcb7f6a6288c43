/*
 * Turns products held as JSON into cards: a list model keeps them, free functions derive their
 * text lines, and a delegate measures the cards, places their controls and paints them. Measuring
 * and painting take their lines from the same functions, so a change there moves the height and
 * the drawing together. The delegate reads the fallback currency and the permissions from the
 * model each time, and the model announces their change through dataChanged. Painting also asks
 * for the control zones, so the buttons are drawn exactly where the zones lie.
 */
#include "commerce/kavelin_product_card.h"

#include "commerce/kavelin_catalog_amount.h"
#include "management/kavelin_management_kit.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"

#include <QPainter>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::theme;

namespace product_card {

constexpr int kPadding = 14;
// Width of the column kept for the icon, which is itself drawn 28 wide. It also sets the least
// card height: 40 + 2 * 14 = 68.
constexpr int kIconBox = 40;
constexpr int kButton = 36;

// A value that is no text counts as blank, so callers can leave out a line with one isEmpty test.
QString trimmedText(const Json &product, const char *key) {
    const Json &value = json::member(product, key);
    return value.is_string() ? json::string(value).trimmed() : QString();
}

// A product without an id gives an empty string, so a search for an empty id finds such products.
QString idOf(const Json &product) {
    const Json &value = json::member(product, "id");
    return value.is_null() ? QString() : KavelinCatalogAmount::textOfValue(value);
}

} // namespace product_card

QStringList kavelinProductCardLines(const Json &product, const QString &fallbackCurrency) {
    namespace d = product_card;
    QStringList lines;
    const Json &code = json::member(product, "currency_code");
    // An empty currency_code is treated like a missing one and takes the fallback.
    const QString currency = code.is_string() && !json::string(code).isEmpty() ? json::string(code) : fallbackCurrency;
    const Json &minor = json::member(product, "sale_price_minor");
    const Json &older = json::member(product, "unit_price_fcfa");
    // Only null moves on to the next price: a sale_price_minor of 0 is shown as a price, whatever
    // unit_price_fcfa holds.
    if (!minor.is_null())
        lines.append(KavelinCatalogAmount::formatOrRaw(minor, currency) + QLatin1Char(' ') + currency);
    else if (!older.is_null())
        lines.append(KavelinCatalogAmount::formatOrRaw(older, currency) + QLatin1Char(' ') + currency);
    else
        lines.append(QStringLiteral("Prix non renseigné"));
    const QString category = d::trimmedText(product, "category");
    // The trimmed text only decides whether the line exists; the stored text is shown as it is.
    if (!category.isEmpty()) lines.append(QStringLiteral("Catégorie : ") + json::string(json::member(product, "category")));
    const QString sku = d::trimmedText(product, "sku");
    if (!sku.isEmpty()) lines.append(QStringLiteral("SKU : ") + json::string(json::member(product, "sku")));
    // A parent id is what marks a variant. Without a usable label the product's own name stands
    // in.
    if (!json::member(product, "parent_catalog_item_id").is_null()) {
        const Json &label = json::member(product, "variant_label");
        const QString shown = label.is_string() && !json::string(label).isEmpty() ? json::string(label)
                                                                                   : json::string(json::member(product, "name"));
        lines.append(QStringLiteral("Variante : ") + shown);
    }
    const Json &stock = json::member(product, "track_stock");
    // Only a JSON true counts; a 1 or the text "true" adds no line.
    if (stock.is_boolean() && stock.get<bool>()) lines.append(QStringLiteral("Suivi par Harvolt"));
    return lines;
}

QString kavelinProductCardDescription(const Json &product) { return product_card::trimmedText(product, "description"); }

void KavelinProductsModel::setProducts(QList<Json> products) {
    beginResetModel();
    _products = std::move(products);
    endResetModel();
}

void KavelinProductsModel::append(const QList<Json> &products) {
    if (products.isEmpty()) return;
    // The last row is inclusive: 3 products after 5 take rows 5 to 7. An empty list would give a
    // last row before the first, which Qt does not allow, hence the return above.
    beginInsertRows({}, int(_products.size()), int(_products.size() + products.size() - 1));
    _products.append(products);
    endInsertRows();
}

// The row must exist, as nothing checks it here. The signal names no roles, which in Qt means that
// anything about the row may have changed.
void KavelinProductsModel::replace(int row, Json product) {
    _products[row] = std::move(product);
    emit dataChanged(index(row), index(row));
}

void KavelinProductsModel::prepend(Json product) {
    beginInsertRows({}, 0, 0);
    _products.prepend(std::move(product));
    endInsertRows();
}

void KavelinProductsModel::removeId(const QString &id) {
    // Walks from the end so that a removal does not shift the rows still to be visited. Matches
    // need not be neighbours, so each gets its own begin and end calls.
    for (int row = int(_products.size()) - 1; row >= 0; --row) {
        if (product_card::idOf(_products[row]) != id) continue;
        beginRemoveRows({}, row, row);
        _products.removeAt(row);
        endRemoveRows();
    }
}

int KavelinProductsModel::rowOf(const QString &id) const {
    for (int row = 0; row < _products.size(); ++row)
        if (product_card::idOf(_products[row]) == id) return row;
    return -1;
}

void KavelinProductsModel::setRules(QString fallbackCurrency, bool canManage, bool canEdit) {
    if (fallbackCurrency == _fallbackCurrency && canManage == _canManage && canEdit == _canEdit) return;
    // The controls change how a card looks, never its size: the grid repaints without measuring.
    const QList<int> roles =
        fallbackCurrency == _fallbackCurrency ? QList<int>{management::KavelinCardGrid::kCardLookRole} : QList<int>{};
    // Stored only after the roles were chosen, since that choice compares with the old currency. A
    // new currency can change the text of the lines, so it is sent with the empty list, which
    // stands for all roles.
    _fallbackCurrency = std::move(fallbackCurrency);
    _canManage = canManage;
    _canEdit = canEdit;
    // An empty model has no row to name in the signal; the rules are kept for products that come
    // later.
    if (!_products.isEmpty()) emit dataChanged(index(0), index(int(_products.size()) - 1), roles);
}

int KavelinProductsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_products.size()); }

QVariant KavelinProductsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _products.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return json::string(json::member(_products[index.row()], "name"));
    return {};
}

// The width plays no part because each text is cut to a single line. With a title of 20, small
// lines of 16, a price, a category and a description, the height is 20 + 3 * 16 + 2 * 14 = 96.
int KavelinProductCardDelegate::cardHeight(const QModelIndex &index, int) const {
    const Json &product = _model->product(index.row());
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    const QFontMetrics title(theme.font(KavelinTextRole::titleSmall, QFont::Bold));
    const QFontMetrics small(theme.font(KavelinTextRole::bodySmall));
    int lines = int(kavelinProductCardLines(product, _model->fallbackCurrency()).size());
    if (!kavelinProductCardDescription(product).isEmpty()) ++lines;
    return std::max(product_card::kIconBox, title.height() + lines * small.height()) + 2 * product_card::kPadding;
}

QList<KavelinCardZone> KavelinProductCardDelegate::zones(const QModelIndex &index, const QRect &rect) const {
    QList<KavelinCardZone> zones;
    if (!_model->canManage() || !index.isValid()) return zones;
    const int top = rect.top() + product_card::kPadding;
    // QRect::right() is left + width - 1: in a card at 0 that is 300 wide, remove starts at 299 -
    // 14 - 36 = 249 and edit at 249 - 40 = 209.
    const QRect remove(rect.right() - product_card::kPadding - product_card::kButton, top, product_card::kButton, product_card::kButton);
    const QRect edit = remove.translated(-product_card::kButton - 4, 0);
    // The edit zone is listed even when editing is not allowed, so the control shows as disabled
    // and the text width stays the same.
    zones.append({int(KavelinProductCardAction::edit), edit, _model->canEdit(), QStringLiteral("Modifier le produit")});
    zones.append({int(KavelinProductCardAction::remove), remove, true, QStringLiteral("Supprimer le produit")});
    return zones;
}

void KavelinProductCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = product_card;
    const Json &product = _model->product(index.row());
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    const bool masked = privacy::tutorialMaskingActive();
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    // The half-pixel inset puts the middle of the 1 wide outline on pixel centres, which keeps its
    // straight sides sharp under antialiasing.
    const QRectF box = QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    QColor outline = theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.muted();
    p.setPen(QPen(outline, 1));
    p.drawRoundedRect(box, 12, 12);
    const QRectF icon(card.left() + d::kPadding, card.top() + d::kPadding + 4, 28, 28);
    shell::shell_icons::paint(p, shell::KavelinShellIcon::inventory, icon, theme.scheme.primary);

    int right = card.right() - d::kPadding;
    for (const KavelinCardZone &zone : zones(index, card)) {
        // The text ends 8 before the leftmost control. Without zones it runs up to the card's
        // padding.
        right = std::min(right, zone.rect.left() - 8);
        KavelinManagementButtonLook look;
        look.kind = KavelinManagementButton::Kind::icon;
        look.glyph = KavelinProductCardAction(zone.action) == KavelinProductCardAction::edit ? ManagementGlyph::edit : ManagementGlyph::trash;
        look.enabled = zone.enabled;
        paintManagementButton(p, QRectF(zone.rect), theme, look);
    }
    const double left = card.left() + d::kPadding + d::kIconBox + 4;
    const double width = std::max(40.0, right - left);
    const QFont titleFont = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF titleMetrics(titleFont), smallMetrics(smallFont);
    double y = card.top() + d::kPadding;
    const QString name = json::string(json::member(product, "name"));
    p.setFont(titleFont);
    p.setPen(theme.scheme.onSurface);
    // drawText takes the baseline, so the ascent is added to the top of the line. Masking comes
    // before the cut, so it works on the full name and not on a shortened one.
    p.drawText(QPointF(left, y + titleMetrics.ascent()),
               titleMetrics.elidedText(utils::maskSensitiveFreeText(name, masked), Qt::ElideRight, width));
    y += titleMetrics.height();
    p.setFont(smallFont);
    p.setPen(theme.muted());
    for (const QString &line : kavelinProductCardLines(product, _model->fallbackCurrency())) {
        p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(line, Qt::ElideRight, width));
        y += smallMetrics.height();
    }
    const QString description = kavelinProductCardDescription(product);
    if (!description.isEmpty()) {
        p.setPen(theme.scheme.onSurface);
        // Line breaks become spaces, which keeps the description on the one line that cardHeight
        // counted for it.
        const QString shown = utils::maskSensitiveFreeText(description, masked).simplified();
        p.drawText(QPointF(left, y + smallMetrics.ascent()), smallMetrics.elidedText(shown, Qt::ElideRight, width));
    }
    p.restore();
}

} // namespace kavelin::commerce
