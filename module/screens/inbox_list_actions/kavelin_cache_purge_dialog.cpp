/*
 * Asks which caches to empty and from what age, and returns the answer as a CachePurgeRequest. The
 * content widget holds the choices: the age as an index, the caches as the checked state of their
 * tiles. Clicks and toggles lead to refresh(), which brings the age tiles and the confirm button
 * back in line with those choices, while a resize leads to placeTiles(). The content only emits
 * signals; run() wraps it in a scroll area and a popup surface, closes the popup on either signal
 * and rebuilds the request from the popup's result.
 */
#include "inbox_list_actions/kavelin_cache_purge_dialog.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "ui/accessibility.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::shell;
using namespace kavelin::theme;

// Whole units are cut, not rounded, up to days: 90 minutes reads "1 h" and 47 hours "1 j". Weeks
// and months are rounded from the day count: 18 days give 18 / 7 = 2.57, so "3 sem"; 59 days still
// read "8 sem" and 60 read "2 mois". Less than a minute reads "0 min".
QString formatRetention(qint64 micros) {
    const qint64 minutes = micros / (60 * seconds(1));
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    const qint64 hours = minutes / 60;
    // Up to a whole day in hours: the longest offered age reads "24 h", 25 hours "1 j".
    if (hours <= 24) return hours == 1 ? QStringLiteral("1 h") : QStringLiteral("%1 h").arg(hours);
    const qint64 days = hours / 24;
    if (days < 14) return QStringLiteral("%1 j").arg(days);
    // std::round rounds halves away from zero.
    if (days > 59) return QStringLiteral("%1 mois").arg(qint64(std::round(double(days) / 30.0)));
    return QStringLiteral("%1 sem").arg(qint64(std::round(double(days) / 7.0)));
}

namespace purge_dialog {

// Plain text keeps Qt from reading markup in the value. The scale applies to the label's own font,
// so the sizes follow the application's font.
QLabel *text(const QString &value, const char *name, double scale, bool bold) {
    auto *label = new QLabel(value);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = theme::kavelinScaledFont(label->font(), scale);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// Uses a palette role instead of a fixed colour, so the label follows palette changes. It returns
// the same label so that calls can be nested.
QLabel *muted(QLabel *label) {
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The frame every tile shares; `on` highlights it.
void paintTileFrame(QPainter &p, const QWidget *tile, const KavelinTheme &theme, bool on) {
    // A pen is centred on its path: moved in by half a pixel, a 1-pixel edge covers exactly the
    // outermost pixel row instead of being half clipped.
    const QRectF frame = QRectF(tile->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = on ? theme.scheme.primary : theme.scheme.onSurface;
    // Selection outranks hover: a selected tile keeps 0.12 under the mouse, and only an unselected
    // one goes from 0.04 to 0.07.
    fill.setAlphaF(on ? 0.12 : (tile->underMouse() ? 0.07 : 0.04));
    QColor edge = on ? theme.scheme.primary : theme.tokenSet().border;
    // Focus borrows the selected edge but not the fill, so a focused tile that is off still
    // differs from one that is on.
    if (tile->hasFocus()) edge = theme.scheme.primary;
    p.setPen(QPen(edge, on || tile->hasFocus() ? 1.5 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(frame, 12, 12);
}

// The scroll area as tall as its content wants and as wide as the panel may be (the surface caps
// it at its maximum width, the popup frame bounds it to the window): the grids take 3 columns
// whenever the window leaves room for them, and it scrolls only when the window is shorter.
class FittingScroll final : public QScrollArea {
public:
    // A content hint of 300 wide gives 460, one of 500 stays 500 and is left for the surface to
    // cap. The frame is added twice, for top and bottom. Without a widget the width falls back to
    // maxWidth.
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {std::max(content.width(), CachePurgeDialogContent::maxWidth), content.height() + 2 * frameWidth()};
    }
};

} // namespace purge_dialog

// The icon stays level with the title while the texts take all the remaining width, which lets the
// subtitle wrap. The labels get their parent when their column joins the row.
CachePurgeDialogHeader::CachePurgeDialogHeader(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.cachePurge.header"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new KavelinIconView(KavelinShellIcon::cleaning, 28, KavelinIconView::Tone::primary), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(purge_dialog::text(QStringLiteral("Vider le cache Kavelin"), "kavelin.cachePurge.title", 1.3, true));
    texts->addWidget(purge_dialog::muted(purge_dialog::text(
        QStringLiteral("Supprime uniquement les segments anciens, sans toucher aux données récentes."),
        "kavelin.cachePurge.subtitle", 0.95, false)));
    row->addLayout(texts, 1);
}

CachePurgeSectionHeader::CachePurgeSectionHeader(KavelinShellIcon icon, const QString &title, const QString &line,
                                                 QWidget *parent)
    : QWidget(parent) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new KavelinIconView(icon, 20, KavelinIconView::Tone::muted), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(purge_dialog::text(title, "kavelin.cachePurge.sectionTitle", 1.05, true));
    texts->addWidget(purge_dialog::muted(purge_dialog::text(line, "kavelin.cachePurge.sectionLine", 0.9, false)));
    row->addLayout(texts, 1);
}

// The tile does not enforce a single choice itself: a click toggles it like any checkable button,
// and the content's refresh() then corrects all the age tiles. The text must be set before
// setControl, which is given text() as the label.
CachePurgeRetentionTile::CachePurgeRetentionTile(qint64 ageMicros, QWidget *parent)
    : QAbstractButton(parent), _age(ageMicros) {
    setText(formatRetention(ageMicros));
    setCheckable(true);
    setAutoExclusive(false); // the content keeps exactly one selected
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::accessibility::setControl(this, QStringLiteral("kavelin.cachePurge.age"), text());
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

// Measured in bold even when unselected, so selecting a tile does not change its hint. Painting
// takes 48 of the 56 extra pixels: 12 before the mark, 18 for it, 10 after it and 8 at the right
// edge.
QSize CachePurgeRetentionTile::sizeHint() const {
    QFont bold = font();
    bold.setBold(true);
    return {QFontMetrics(bold).horizontalAdvance(text()) + 56, 44};
}

void CachePurgeRetentionTile::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    purge_dialog::paintTileFrame(p, this, theme, on);
    const QRectF mark(12, height() / 2.0 - 9, 18, 18);
    p.setPen(QPen(on ? theme.scheme.primary : theme.muted(), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        // Leaves a dot 8 wide (18 less 5 on each side) inside the 16-wide ring.
        p.drawEllipse(mark.adjusted(5, 5, -5, -5));
    }
    QFont label = font();
    label.setBold(on);
    p.setFont(label);
    p.setPen(theme.scheme.onSurface);
    const QRect area = rect().adjusted(int(mark.right()) + 10, 0, -8, 0);
    p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(label).elidedText(text(), Qt::ElideRight, area.width()));
}

// The checked state is set before any connection exists, so building a tile that starts on
// notifies nobody.
CachePurgeSelectionTile::CachePurgeSelectionTile(KavelinShellIcon icon, const QString &label, bool on, QWidget *parent)
    : QAbstractButton(parent), _icon(icon) {
    setText(label);
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::accessibility::setControl(this, QStringLiteral("kavelin.cachePurge.cache"), label);
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

// Measured at the medium weight the label is painted in. The 28 extra pixels cover the 24 that the
// text line gives up at the sides, with 4 to spare; short labels get 110.
QSize CachePurgeSelectionTile::sizeHint() const {
    QFont label = font();
    label.setWeight(QFont::Medium);
    return {std::max(110, QFontMetrics(label).horizontalAdvance(text()) + 28), 84};
}

void CachePurgeSelectionTile::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    purge_dialog::paintTileFrame(p, this, theme, on);
    // The corner mark: a filled check when on, an empty circle when off.
    const QRectF corner(width() - 28, 8, 18, 18);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawEllipse(corner);
        p.setPen(QPen(theme.scheme.onPrimary, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF at = corner.topLeft();
        // Offsets inside the 18 by 18 circle: a short stroke down to the lowest point, then a
        // longer one up to the right.
        const QPointF points[] = {at + QPointF(4.5, 9.5), at + QPointF(7.8, 12.6), at + QPointF(13.5, 6.2)};
        p.drawPolyline(points, 3);
    } else {
        p.setPen(QPen(theme.muted(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(corner.adjusted(1, 1, -1, -1));
    }
    shell_icons::paint(p, _icon, QRectF(14, 14, 24, 24), on ? theme.scheme.primary : theme.muted());
    QFont label = font();
    label.setWeight(QFont::Medium);
    p.setFont(label);
    p.setPen(theme.scheme.onSurface);
    // One line at the bottom; a label too long for a narrow tile breaks onto a second line above
    // it (cut short only when even that does not fit).
    const QFontMetrics metrics(label);
    // At the hinted height of 84 this runs from 50 to 74. The taller area used for wrapping runs
    // from 40, just below the icon that ends at 38, to the same 74, so both forms share a bottom
    // edge.
    const QRect line(14, height() - 34, width() - 24, 24);
    if (metrics.horizontalAdvance(text()) <= line.width()) {
        p.drawText(line, Qt::AlignVCenter | Qt::AlignLeft, text());
    } else {
        const QRect lines(14, 40, width() - 24, height() - 50);
        const QRect needed = metrics.boundingRect(lines, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignBottom, text());
        // The width is checked as well because wrapping breaks between words: a single word wider
        // than the tile stays on one line and would run past the edge.
        if (needed.height() <= lines.height() && needed.width() <= lines.width())
            p.drawText(lines, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignBottom, text());
        else
            p.drawText(line, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(text(), Qt::ElideRight, line.width()));
    }
}

// The position in this list is what _age and chooseAge() work with, and the tiles are built in the
// same order. Reordering it changes which age is chosen at first, since _age starts at 0.
QList<qint64> CachePurgeDialogContent::ageChoicesMicros() {
    const qint64 minute = 60 * seconds(1);
    return {30 * minute, 60 * minute, 120 * minute, 360 * minute, 720 * minute, 1440 * minute};
}

CachePurgeDialogContent::CachePurgeDialogContent(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.cachePurge"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(12);
    layout->addWidget(new CachePurgeDialogHeader);
    layout->addSpacing(4);
    layout->addWidget(new CachePurgeSectionHeader(KavelinShellIcon::clock, QStringLiteral("Ancienneté à supprimer"),
                                                  QStringLiteral("Choisis un seuil de purge utile.")));
    _ageGrid = new QGridLayout;
    _ageGrid->setSpacing(8);
    const QList<qint64> choices = ageChoicesMicros();
    for (int i = 0; i < choices.size(); ++i) {
        auto *tile = new CachePurgeRetentionTile(choices[i]);
        tile->setObjectName(QStringLiteral("kavelin.cachePurge.age%1").arg(i));
        // Listens to clicked, not toggled: setChecked() in refresh() does not emit clicked, so
        // correcting the tiles cannot lead back here.
        connect(tile, &QAbstractButton::clicked, this, [this, i] { chooseAge(i); });
        _ages.append(tile);
    }
    layout->addLayout(_ageGrid);
    layout->addSpacing(4);
    layout->addWidget(new CachePurgeSectionHeader(KavelinShellIcon::storage, QStringLiteral("Caches à nettoyer"),
                                                  QStringLiteral("Sélectionne uniquement ce que tu veux vider.")));
    _cacheGrid = new QGridLayout;
    _cacheGrid->setSpacing(8);
    const auto cache = [this](KavelinShellIcon icon, const QString &label, const char *name, bool on) {
        auto *tile = new CachePurgeSelectionTile(icon, label, on);
        tile->setObjectName(QString::fromLatin1(name));
        // Connected after the tile has its initial state, so refresh() is not called while
        // _confirm is still null.
        connect(tile, &QAbstractButton::toggled, this, [this] { refresh(); });
        _caches.append(tile);
        return tile;
    };
    // The caches that start on come from the defaults of CachePurgeRequest, so they are changed
    // there and not here.
    const CachePurgeRequest initial;
    _conversations = cache(KavelinShellIcon::forum, QStringLiteral("Conversations"), "kavelin.cachePurge.conversations",
                           initial.conversations);
    _messages = cache(KavelinShellIcon::chatBubble, QStringLiteral("Messages"), "kavelin.cachePurge.messages", initial.messages);
    _meta = cache(KavelinShellIcon::search, QStringLiteral("Méta / recherche"), "kavelin.cachePurge.meta", initial.metaAndSearch);
    layout->addLayout(_cacheGrid);
    // The tiles enter their grids here for the first time: _columns is 0 until now, so the call is
    // not skipped. A later resize may bring it down to 2.
    placeTiles(3);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch();
    _cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    _cancel->setObjectName(QStringLiteral("kavelin.cachePurge.cancel"));
    _confirm = new QzGlassButton(QStringLiteral("Vider"), QzGlassButtonTone::primary);
    _confirm->setObjectName(QStringLiteral("kavelin.cachePurge.confirm"));
    actions->addWidget(_cancel);
    actions->addWidget(_confirm);
    layout->addSpacing(6);
    layout->addLayout(actions);
    connect(_cancel, &QAbstractButton::clicked, this, [this] { emit cancelled(); });
    // The choices are read at the moment of the click, and an empty selection emits nothing
    // whatever the button's state.
    connect(_confirm, &QAbstractButton::clicked, this, [this] {
        const CachePurgeRequest chosen = request();
        if (chosen.anySelected()) emit confirmed(chosen);
    });
    // Must come after the buttons are created, since it sets whether _confirm is enabled.
    refresh();
}

// Built anew from the tiles on each call, so there is no second copy to keep in step. value()
// would give an age of 0 for an index outside the list; chooseAge() keeps such an index out.
CachePurgeRequest CachePurgeDialogContent::request() const {
    CachePurgeRequest request;
    request.ageMicros = ageChoicesMicros().value(_age);
    request.conversations = _conversations->isChecked();
    request.messages = _messages->isChecked();
    request.metaAndSearch = _meta->isChecked();
    return request;
}

// An index outside the tiles is ignored and the current age stays chosen.
void CachePurgeDialogContent::chooseAge(int index) {
    if (index < 0 || index >= _ages.size()) return;
    _age = index;
    refresh();
}

void CachePurgeDialogContent::refresh() {
    // A tap on the selected tile toggles it off in Qt's terms: put it back, one age is always chosen.
    for (int i = 0; i < _ages.size(); ++i) {
        // Putting a check back is not a user's choice, so toggled is held back. That also silences
        // the tile's own repaint connection, hence the explicit update().
        const QSignalBlocker quiet(_ages[i]);
        _ages[i]->setChecked(i == _age);
        _ages[i]->update();
    }
    _confirm->setEnabled(request().anySelected());
}

// Moves every tile to row i / columns, column i % columns: the sixth age (i = 5) sits at row 1,
// column 2 with three columns and at row 2, column 1 with two. columns must be from 1 to 3. The
// early return keeps ordinary resizes from rebuilding the grids.
void CachePurgeDialogContent::placeTiles(int columns) {
    if (columns == _columns) return;
    _columns = columns;
    // The third column's stretch goes back to 0 with two columns; otherwise the empty column would
    // still claim its share of the width.
    for (QGridLayout *grid : {_ageGrid, _cacheGrid})
        for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, c < columns ? 1 : 0);
    for (int i = 0; i < _ages.size(); ++i) {
        _ageGrid->removeWidget(_ages[i]);
        _ageGrid->addWidget(_ages[i], i / columns, i % columns);
    }
    for (int i = 0; i < _caches.size(); ++i) {
        _cacheGrid->removeWidget(_caches[i]);
        _cacheGrid->addWidget(_caches[i], i / columns, i % columns);
    }
}

void CachePurgeDialogContent::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // With layout margins of 8 on each side and none on the widget, a width of 406 leaves 390 and
    // gives three columns, and 405 gives two.
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    const int inner = event->size().width() - margins.left() - margins.right();
    placeTiles(inner >= wideInnerWidth ? 3 : 2);
}

namespace purge_dialog {

// The pointer is held by value in the coroutine's frame and reads null once the widget is
// destroyed, in which case no dialog is shown.
Task<std::optional<CachePurgeRequest>> run(QPointer<QWidget> context) {
    if (!context) co_return std::nullopt;
    KavelinPopupBuilder builder = [](QWidget *) -> QWidget * {
        auto *content = new CachePurgeDialogContent;
        auto *scroll = new FittingScroll;
        scroll->setObjectName(QStringLiteral("kavelin.cachePurge.scroll"));
        scroll->setWidget(content);
        // The content follows the viewport's width, so its resizeEvent picks the column count from
        // the room there really is. That is why no horizontal scroll bar is needed.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setAutoFillBackground(false);
        auto *surface = new QzPopupSurface(scroll);
        surface->setMaxWidth(CachePurgeDialogContent::maxWidth);
        QObject::connect(content, &CachePurgeDialogContent::cancelled, surface, [surface] { closeKavelinPopup(surface); });
        // The popup's result travels as a QVariant, so the request is packed into a map. The keys
        // must match the ones read back below.
        QObject::connect(content, &CachePurgeDialogContent::confirmed, surface, [surface](const CachePurgeRequest &request) {
            QVariantMap value{{QStringLiteral("age"), request.ageMicros},
                              {QStringLiteral("conversations"), request.conversations},
                              {QStringLiteral("messages"), request.messages},
                              {QStringLiteral("meta"), request.metaAndSearch}};
            closeKavelinPopup(surface, value);
        });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // Confirming is the path that closes with a map; any other result means that no purge was
    // asked for.
    if (result.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    const QVariantMap map = result.toMap();
    CachePurgeRequest request;
    request.ageMicros = map.value(QStringLiteral("age")).toLongLong();
    request.conversations = map.value(QStringLiteral("conversations")).toBool();
    request.messages = map.value(QStringLiteral("messages")).toBool();
    request.metaAndSearch = map.value(QStringLiteral("meta")).toBool();
    co_return request;
}

} // namespace purge_dialog

// Not a coroutine itself: the raw pointer becomes a QPointer during the call, so a widget
// destroyed later is noticed. A null context gives an empty result.
Task<std::optional<CachePurgeRequest>> showKavelinCachePurgeDialog(QWidget *context) {
    return purge_dialog::run(context);
}

} // namespace kavelin::message
