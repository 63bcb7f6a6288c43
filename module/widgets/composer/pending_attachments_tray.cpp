/*
 * Shows the files waiting to be sent as a compact tray and supplies the preview, card strip and
 * text helpers that the larger attachments view uses too. The tray's setConfig is the entry point:
 * it stores the config, fills header, status and preview, and passes the list to the strip's
 * model, from which the delegate paints the cards. Input goes the other way: the strip turns a
 * mouse release into a signal, the tray turns that into one of the config's callbacks. The tray
 * does not change its own selection, so the owner must answer with a new setConfig.
 */
#include "composer/pending_attachments_tray.h"

#include "composer/attachment_preview_thumb.h"
#include "composer/composer_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;

// Divides by 1024 until the value is below it or the last unit is reached; the limit of 3 also
// keeps the index inside the four units. Values under 10 get one decimal: 1536 gives "1.5 Ko",
// 15360 gives "15 Ko". Zero and negative sizes read "0 o".
QString prettyAttachmentSize(qint64 bytes) {
    if (bytes <= 0) return QStringLiteral("0 o");
    static const char *units[] = {"o", "Ko", "Mo", "Go"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    const QString number = value < 10 ? QString::number(value, 'f', 1) : QString::number(std::llround(value));
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

// French keeps the singular for zero, so the plural starts at two: "0 fichier en attente", "2
// fichiers en attente".
QString pendingAttachmentsHeaderText(int count) {
    return QString::number(count) + QStringLiteral(" fichier") + (count >= 2 ? QStringLiteral("s") : QString()) +
           QStringLiteral(" en attente");
}

namespace attachments_tray {
namespace {

// A small progress ring drawn once (the tray's and the header's busy mark).
class Ring final : public QWidget {
public:
    explicit Ring(int size, QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_attachments_progress"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(kavelinThemeOf(this).scheme.primary, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Starts at twelve o'clock and runs 270 degrees clockwise (a negative span, in sixteenths
        // of a degree), leaving the upper left quarter open.
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
    }
};

// The round previous or next button of the large preview.
class NavButton final : public QToolButton {
public:
    NavButton(bool next, QWidget *parent) : QToolButton(parent), _next(next) {
        setObjectName(next ? QStringLiteral("chat_attachment_next") : QStringLiteral("chat_attachment_previous"));
        setToolTip(next ? QStringLiteral("Suivant") : QStringLiteral("Précédent"));
        setAccessibleName(toolTip());
        setCursor(Qt::PointingHandCursor);
        // The 22 px icon with 8 px around it on each side, 38 px in all.
        setFixedSize(22 + 16, 22 + 16);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(theme.scheme.surface, 0.7));
        p.drawEllipse(QRectF(rect()));
        // The origin moves to the centre first because rotation turns about the origin, and the
        // icon box is centred on it. One downward chevron serves both buttons: 90 degrees
        // clockwise points it left, -90 points it right.
        p.translate(QRectF(rect()).center());
        p.rotate(_next ? -90 : 90);
        composer_icons::paint(p, QRectF(-11, -11, 22, 22), ComposerIcon::chevronDown, theme.scheme.onSurface);
    }

private:
    bool _next;
};

[[maybe_unused]] QFont pixelFont(const QWidget *w, int pixels, int weight = QFont::Normal) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace
} // namespace attachments_tray

using namespace attachments_tray;

AttachmentPreview::AttachmentPreview(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_attachment_preview"));
    _previous = new NavButton(false, this);
    _next = new NavButton(true, this);
    // Connected once for the life of the preview; setAttachment just swaps the stored functions,
    // so repeated calls do not pile up connections.
    connect(_previous, &QToolButton::clicked, this, [this]() {
        if (_onPrevious) _onPrevious();
    });
    connect(_next, &QToolButton::clicked, this, [this]() {
        if (_onNext) _onNext();
    });
}

// Replaces the whole state of the preview on each call: an omitted callback hides its button, an
// omitted maximum height means 190, and an omitted width lifts an earlier limit.
void AttachmentPreview::setAttachment(const PendingAttachment &attachment, std::function<void()> onPrevious,
                                      std::function<void()> onNext, std::optional<double> maxHeight,
                                      std::optional<double> width) {
    _onPrevious = std::move(onPrevious);
    _onNext = std::move(onNext);
    _maxHeight = maxHeight.value_or(190);
    _width = width;
    // The thumbnail needs an attachment to be built, so it waits for the first one and is reused
    // afterwards. The explicit show is needed because a child added to a visible parent stays
    // hidden.
    if (!_thumb) {
        _thumb = new AttachmentPreviewThumb(attachment, true, this);
        _thumb->show();
    } else {
        _thumb->setAttachment(attachment);
    }
    _previous->setVisible(bool(_onPrevious));
    _next->setVisible(bool(_onNext));
    // The frame: at most the maximum height, at least the smaller of it and 190; a composer
    // squeezed by a short window lets it give way down to 64 px rather than run over the cards.
    const int minHeight = int(std::min(_maxHeight, 190.0));
    // With a maximum of 462 the minimum is 190, or 64 when compressible. A maximum of 50 gives 50
    // in both cases, so the minimum never exceeds the maximum.
    setMinimumHeight(_compressible ? qMin(minHeight, 64) : minHeight);
    setMaximumHeight(int(_maxHeight));
    if (_width) setMaximumWidth(int(*_width));
    else setMaximumWidth(QWIDGETSIZE_MAX);
    updateGeometry();
    // Called directly because new content may leave the size unchanged, and then no resizeEvent
    // would position the thumbnail.
    place();
    // A thumbnail created after the buttons lies above them; raising the buttons keeps them
    // visible and clickable.
    _previous->raise();
    _next->raise();
}

QSize AttachmentPreview::sizeHint() const { return QSize(int(_width.value_or(320)), int(_maxHeight)); }

void AttachmentPreview::place() {
    // There is no thumbnail before the first setAttachment, yet a resize can already arrive.
    if (_thumb) _thumb->setGeometry(rect().adjusted(10, 10, -10, -10));
    const int y = (height() - _previous->height()) / 2;
    _previous->move(6, y);
    _next->move(width() - 6 - _next->width(), y);
}

void AttachmentPreview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void AttachmentPreview::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(colors::withOpacity(theme.scheme.surface, 0.25));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void AttachmentCardModel::setAttachments(QList<PendingAttachment> attachments, std::optional<QString> selectedId,
                                         bool removeEnabled) {
    // Rows count as the same when the ids match in the same order. The size test must come first,
    // as std::equal with three iterators reads as many elements from the second list as the first
    // one has.
    const bool sameRows = attachments.size() == _attachments.size() &&
                          std::equal(attachments.begin(), attachments.end(), _attachments.begin(),
                                     [](const PendingAttachment &a, const PendingAttachment &b) { return a.id() == b.id(); });
    // Both values are stored before a signal goes out, since the repaint it triggers reads them
    // through isSelected and removeEnabled.
    _selectedId = std::move(selectedId);
    _removeEnabled = removeEnabled;
    if (sameRows) {
        _attachments = std::move(attachments);
        // Unchanged rows are just repainted, without the view rebuilding itself as after a reset.
        // The range covers the full list because a moved selection alters two cards and a changed
        // removeEnabled alters each of them.
        if (!_attachments.isEmpty()) emit dataChanged(index(0), index(int(_attachments.size()) - 1));
        return;
    }
    beginResetModel();
    _attachments = std::move(attachments);
    endResetModel();
}

bool AttachmentCardModel::isSelected(int row) const {
    return row >= 0 && row < _attachments.size() && _selectedId && _attachments[row].id() == *_selectedId;
}

int AttachmentCardModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(_attachments.size());
}

QVariant AttachmentCardModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _attachments.size()) return {};
    const PendingAttachment &attachment = _attachments[index.row()];
    // Name and size together form the text assistive tools read, as the card itself is painted by
    // the delegate. The id under Qt::UserRole is what the strip sends with removeTapped.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return attachment.displayName() + QStringLiteral(", ") + prettyAttachmentSize(attachment.sizeBytes());
    if (role == Qt::UserRole) return attachment.id();
    return {};
}

// Shared by paint and by the strip's hit test, so the cross and its click area stay together.
// QRect::right is the last pixel inside, hence the + 1: a card 100 wide at x 0 has an inner right
// of 91 and a button covering 72 to 91.
QRect AttachmentCardDelegate::removeRect(const QRect &card) {
    const QRect inner = card.adjusted(8, 8, -8, -8);
    return QRect(inner.right() - 20 + 1, inner.top(), 20, 20);
}

QSize AttachmentCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    return QSize(kCardWidth, 60 + 8 + 16 + 16 + 16);
}

void AttachmentCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const AttachmentCardModel *>(index.model());
    if (!model || index.row() >= model->attachments().size()) return;
    const PendingAttachment &attachment = model->attachments()[index.row()];
    const QWidget *themed = option.widget;
    const KavelinTheme theme = kavelinThemeOf(themed);
    const bool selected = model->isSelected(index.row());
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect).adjusted(1, 1, -1, -1);
    // A scheme colour that is not set is an invalid QColor and falls back to surface; a dark theme
    // prefers surfaceContainerHigh and otherwise keeps the colour just chosen.
    QColor bright = theme.scheme.surfaceContainerLowest.isValid() ? theme.scheme.surfaceContainerLowest : theme.scheme.surface;
    if (theme.isDark()) bright = theme.scheme.surfaceContainerHigh.isValid() ? theme.scheme.surfaceContainerHigh : bright;
    p.setBrush(colors::withOpacity(bright, 0.25));
    // The outline is centred on a path 1 px inside the item, so even the 2 px selected stroke
    // stays within the item's rectangle.
    p.setPen(selected ? QPen(theme.scheme.primary, 2) : QPen(theme.scheme.outlineVariant, 1));
    p.drawRoundedRect(card, 12, 12);

    const QRect inner = option.rect.adjusted(8, 8, -8, -8);
    const QRect remove = removeRect(option.rect);
    // The thumbnail ends 4 px before the remove button: on a card 100 wide it runs from 8 for 72 -
    // 4 - 8 = 60 px.
    const QRectF thumb(inner.left(), inner.top(), remove.left() - 4 - inner.left(), 60);
    const std::optional<QImage> image = attachmentThumbImage(attachment);
    paintAttachmentThumb(p, thumb, attachment, false, themed, image ? &*image : nullptr);
    composer_icons::paint(p, QRectF(remove).adjusted(2, 2, -2, -2), ComposerIcon::close,
                          model->removeEnabled() ? theme.scheme.onSurface : colors::withOpacity(theme.scheme.onSurface, 0.35));

    QFont name = option.font;
    name.setPixelSize(12);
    name.setBold(true);
    p.setFont(name);
    p.setPen(theme.scheme.onSurface);
    const QRect nameBox(inner.left(), inner.top() + 68, inner.width(), 16);
    // The name is shortened with the font and width it is drawn with, so the ellipsis falls inside
    // the box.
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(name).elidedText(attachment.displayName(), Qt::ElideRight, nameBox.width()));
    QFont size = option.font;
    size.setPixelSize(11);
    p.setFont(size);
    p.setPen(theme.muted());
    p.drawText(QRect(inner.left(), nameBox.bottom() + 2, inner.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
               prettyAttachmentSize(attachment.sizeBytes()));
    p.restore();
}

AttachmentCardStrip::AttachmentCardStrip(int height, int gap, QWidget *parent) : QListView(parent) {
    setObjectName(QStringLiteral("chat_attachment_cards"));
    _model = new AttachmentCardModel(this);
    setModel(_model);
    setItemDelegate(new AttachmentCardDelegate(this));
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    // Lets the view measure one item for all of them, which holds as long as the delegate's
    // sizeHint is the same for each row.
    setUniformItemSizes(true);
    setSpacing(gap / 2);
    setFixedHeight(height);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled by the wheel or a drag, without a bar of its own.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view's own selection stays off: the highlighted card comes from the model's selected id,
    // set from outside.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

// A left release on a card is either a removal or a tap, decided by the position inside the card,
// and ends here. Other buttons and the empty space beside the cards go on to QListView. The event
// position, indexAt and visualRect all use viewport coordinates.
void AttachmentCardStrip::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        if (AttachmentCardDelegate::removeRect(visualRect(index)).contains(event->position().toPoint())) {
            // A disabled remove button does nothing (the card keeps its selection).
            if (_model->removeEnabled()) emit removeTapped(index.data(Qt::UserRole).toString());
        } else {
            emit cardTapped(index.row());
        }
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void AttachmentCardStrip::wheelEvent(QWheelEvent *event) {
    // A vertical wheel scrolls the horizontal strip.
    const QPoint delta = event->angleDelta();
    // A sideways delta wins over a vertical one. Turning the wheel towards the user gives a
    // negative delta, so -120 moves a bar at 300 to 420; setValue keeps the result within the
    // bar's range.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
    event->accept();
}

PendingAttachmentsTray::PendingAttachmentsTray(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_attachments_tray"));
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    _headerRow = new QWidget(this);
    auto *row = new QHBoxLayout(_headerRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    struct Clip final : QWidget {
        explicit Clip(QWidget *parent) : QWidget(parent) { setFixedSize(18, 18); }
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            composer_icons::paint(p, QRectF(rect()), ComposerIcon::paperclip, kavelinThemeOf(this).scheme.onSurface);
        }
    };
    row->addWidget(new Clip(_headerRow));
    _header = new QLabel(_headerRow);
    _header->setObjectName(QStringLiteral("chat_attachments_header"));
    row->addWidget(_header);
    _ring = new Ring(16, _headerRow);
    row->addWidget(_ring);
    row->addStretch(1);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("chat_attachments_status"));
    _preview = new AttachmentPreview(this);
    // Lets the preview shrink when the window is short, so that the cards below keep their place.
    _preview->setCompressible(true);
    _strip = new AttachmentCardStrip(136, 6, this);
    column->addWidget(_headerRow);
    column->addWidget(_status);
    column->addSpacing(10);
    column->addWidget(_preview);
    column->addSpacing(10);
    column->addWidget(_strip);

    connect(_strip, &AttachmentCardStrip::cardTapped, this, [this](int index) {
        // The strip reports a row while the owner wants an id, so the row is checked against the
        // current list before it is looked up.
        if (index >= 0 && index < _config.attachments.size() && _config.onSelect)
            _config.onSelect(_config.attachments[index].id());
    });
    connect(_strip, &AttachmentCardStrip::removeTapped, this, [this](const QString &id) {
        if (_config.removeEnabled && _config.onRemove) _config.onRemove(id);
    });
}

// Without a selected id, or with one that is not in the list, the first file is shown; the result
// is empty only for an empty list.
std::optional<PendingAttachment> PendingAttachmentsTray::selectedAttachment() const {
    if (_config.attachments.isEmpty()) return std::nullopt;
    if (_config.selectedId)
        for (const PendingAttachment &attachment : _config.attachments)
            if (attachment.id() == *_config.selectedId) return attachment;
    return _config.attachments.first();
}

void PendingAttachmentsTray::setConfig(PendingAttachmentsTrayConfig config) {
    _config = std::move(config);
    const KavelinTheme theme = kavelinThemeOf(this);
    // With a spacing of 8, pad is 5 and the margins are 6, the extra pixel leaving room for the
    // border; the bottom gets 3 more, 9 in all, for the space under the box.
    const int pad = int(std::lround(0.65 * _config.spacing));
    // The padding inside the box, and the 0.4 x spacing margin under it.
    layout()->setContentsMargins(pad + 1, pad + 1, pad + 1, pad + 1 + int(std::lround(0.4 * _config.spacing)));
    _header->setText(pendingAttachmentsHeaderText(int(_config.attachments.size())));
    _header->setFont(theme.font(KavelinTextRole::bodyMedium, QFont::DemiBold));
    _ring->setVisible(_config.sending);
    // The text shows only during sending; one left in the config afterwards is ignored.
    const bool status = _config.sending && _config.statusText;
    _status->setVisible(status);
    if (status) {
        _status->setText(*_config.statusText);
        _status->setFont(theme.font(KavelinTextRole::bodySmall));
    }
    const std::optional<PendingAttachment> selected = selectedAttachment();
    _preview->setVisible(selected.has_value());
    if (selected) {
        std::function<void()> previous;
        std::function<void()> next;
        if (_config.attachments.size() >= 2) {
            // The callback is read from _config at the moment of the click, so it is the one from
            // the latest config.
            previous = [this]() {
                if (_config.onStep) _config.onStep(-1);
            };
            next = [this]() {
                if (_config.onStep) _config.onStep(1);
            };
        }
        // No height or width is passed, so the preview uses its default of 190 px and no width
        // limit.
        _preview->setAttachment(*selected, previous, next);
    }
    _strip->cards()->setAttachments(_config.attachments, _config.selectedId, _config.removeEnabled);
    // Replaces the spacing set when the strip was built. A config spacing of 8 gives 2, and very
    // small ones still give 1.
    _strip->setSpacing(qMax(1, int(std::lround(0.25 * _config.spacing))));
    update();
}

void PendingAttachmentsTray::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(theme.scheme.surface);
    // Must be rounded as in setConfig, so that the box ends exactly where the layout's extra
    // bottom margin begins.
    const double bottomMargin = std::lround(0.4 * _config.spacing);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - bottomMargin), 14, 14);
}

} // namespace kavelin::message
