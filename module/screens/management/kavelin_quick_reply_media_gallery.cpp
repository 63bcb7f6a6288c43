/*
 * Shows the attachments of a quick reply as a grid of cards. The model keeps one Card of preview
 * state beside each entry; setEntries() starts a load for new visual cards, and load() resolves an
 * address, then starts a video thumbnail or an image loader whose signals repaint the row. The
 * delegate keeps no preview state: it paints and offers click zones from what the model holds at
 * that moment. The gallery turns those clicks into a removal signal, a reload or a popup, and the
 * popup resolves an address of its own.
 */
#include "management/kavelin_quick_reply_media_gallery.h"

#include "management/kavelin_management_kit.h"
#include "management/kavelin_quick_reply_media_repository.h"
#include "management/kavelin_quick_reply_preview_repository.h"
#include "management/kavelin_quick_reply_video_thumbnail.h"
#include "bubbles/bubble_image_loader.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "theme/kavelin_theme_scope.h"
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::message;
using namespace kavelin::theme;

namespace quick_reply_gallery {

// A value that is not a string reads as empty, so callers can compare types and ids without
// checking the JSON first.
QString text(const Json &entry, const char *key) {
    const Json &value = json::member(entry, key);
    return value.is_string() ? json::string(value) : QString();
}

bool visual(const Json &entry) {
    const QString type = text(entry, "type");
    return type == QLatin1String("image") || type == QLatin1String("video");
}

QString shownName(const Json &entry) {
    const QString name = text(entry, "name");
    return name.isEmpty() ? QStringLiteral("Média joint") : name;
}

// The key a card's preview load is kept by.
QStringList previewKey(const Json &entry) { return {text(entry, "type"), text(entry, "media_id"), text(entry, "connection_id")}; }

// Qt counts arc angles in sixteenths of a degree from three o'clock: this starts at the top and
// runs three quarters of a circle counterclockwise. The arc is fixed; nothing here turns it.
void paintSpinner(QPainter &p, QPointF centre, const QColor &color) {
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(centre.x() - 10, centre.y() - 10, 20, 20), 90 * 16, 270 * 16);
}

// Draws `image` covering `box`, clipped to it.
void paintCovering(QPainter &p, const QImage &image, const QRectF &box) {
    // Scales until both sides reach the box and centres the surplus. A 400 x 400 image in a 160 x
    // 100 box becomes 160 x 160, with 30 pixels cut off above and below.
    const QSizeF scaled = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
    p.save();
    p.setClipRect(box);
    p.drawImage(target, image);
    p.restore();
}

void paintCamera(QPainter &p, QPointF centre, const QColor &color) {
    p.setPen(QPen(color, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(centre.x() - 14, centre.y() - 9, 20, 18), 3, 3);
    QPolygonF lens;
    lens << QPointF(centre.x() + 7, centre.y() - 3) << QPointF(centre.x() + 14, centre.y() - 8) << QPointF(centre.x() + 14, centre.y() + 8)
         << QPointF(centre.x() + 7, centre.y() + 3);
    p.drawPolygon(lens);
}

void paintPlayBadge(QPainter &p, QPointF centre) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawEllipse(centre, 20, 20);
    QPolygonF triangle;
    triangle << QPointF(centre.x() - 6, centre.y() - 9) << QPointF(centre.x() + 10, centre.y()) << QPointF(centre.x() - 6, centre.y() + 9);
    p.setBrush(Qt::white);
    p.drawPolygon(triangle);
}

constexpr int kGap = 8;

// paint() and zones() both take the cover from here, so the clickable area matches what is drawn.
// A card 320 wide gets a cover 200 high for an image or video (ratio 1.6) and 123 for other types
// (ratio 2.6).
QRect coverRect(const Json &entry, const QRect &card) {
    return QRect(card.left(), card.top(), card.width(), int(std::lround(card.width() / KavelinQuickReplyMediaDelegate::coverRatio(entry))));
}

QRect reloadRect(const QRect &cover) { return QRect(cover.center().x() - 90, cover.center().y() - 18, 180, 36); }

// QRect::right() is the last column inside the rectangle. With a cover from 0 to 319 the button
// spans 286 to 313, which leaves 6 pixels free on the right, as at the top.
QRect removeRect(const QRect &cover) { return QRect(cover.right() - 33, cover.top() + 6, 28, 28); }

} // namespace quick_reply_gallery

// ---- the model

struct KavelinQuickReplyMediaModel::Card {
    // Type, media id and connection id of the entry this card was made for; setEntries() compares
    // it to decide whether the card can stay.
    QStringList key;
    Preview preview = Preview::none;
    QUrl address;
    QImage image;
    bool imageFailed = false;
    // Number of the latest load of this card. reload() raises it, and a load that wakes up with an
    // older number gives up without touching the card.
    quint64 generation = 0;
    std::unique_ptr<BubbleImageLoader> loader;
    std::unique_ptr<KavelinQuickReplyVideoThumbnail> thumbnail;
};

KavelinQuickReplyMediaModel::KavelinQuickReplyMediaModel(QObject *parent) : KavelinQuickReplyMediaModel(Dependencies{}, parent) {}

KavelinQuickReplyMediaModel::KavelinQuickReplyMediaModel(Dependencies dependencies, QObject *parent)
    : QAbstractListModel(parent), _dependencies(std::move(dependencies)) {}

KavelinQuickReplyMediaModel::~KavelinQuickReplyMediaModel() = default;

void KavelinQuickReplyMediaModel::setEntries(QString workspaceId, QList<Json> entries,
                                             std::shared_ptr<KavelinQuickReplyPreviewRepository> previews, bool removable) {
    namespace g = quick_reply_gallery;
    const bool samePreviews = previews == _previews;
    QList<std::shared_ptr<Card>> cards;
    QList<int> toLoad;
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList key = g::previewKey(entries[i]);
        // Cards are matched by position as well as by key, and only while the repository is the
        // same. Going from A, B, C to A, C keeps the card of A, but C moves to row 1 and gets a
        // new card and a new load. Two entries with the same key still have separate cards.
        if (samePreviews && i < _cards.size() && _cards[i]->key == key) {
            cards.append(_cards[i]);
            continue;
        }
        auto card = std::make_shared<Card>();
        card->key = key;
        cards.append(card);
        // Other types, and entries given without a repository, start no load and keep the state
        // none.
        if (g::visual(entries[i]) && previews) toLoad.append(i);
    }
    // Entries and cards are swapped together inside the reset, because every accessor uses one row
    // number for both lists. The loads wait until after endResetModel(): load() reads the new
    // lists by row and emits dataChanged at once.
    beginResetModel();
    _workspaceId = std::move(workspaceId);
    _entries = std::move(entries);
    _cards = std::move(cards);
    _previews = std::move(previews);
    _removable = removable;
    endResetModel();
    for (int row : toLoad) reload(row);
}

// Also the retry behind a card's reload button. Raising the generation first makes a load still
// waiting on the same card stale, so its late answer cannot overwrite the new one. A row out of
// range or a missing repository is ignored.
void KavelinQuickReplyMediaModel::reload(int row) {
    if (row < 0 || row >= _cards.size() || !_previews) return;
    const quint64 generation = ++_cards[row]->generation;
    Task<void> loading = load(row, generation);
    // Nobody waits for the task; load() reports its outcome through the card's state and
    // dataChanged.
    Q_UNUSED(loading);
}

// Accepts -1, which is what the row lookup in load() gives for a card no longer in the list.
void KavelinQuickReplyMediaModel::changedRow(int row) {
    if (row >= 0 && row < _cards.size()) emit dataChanged(index(row), index(row));
}

Task<void> KavelinQuickReplyMediaModel::load(int row, quint64 generation) {
    // Everything needed after the wait is held in locals, since setEntries() may replace the
    // lists, or the model may be destroyed, before the address arrives.
    QPointer<KavelinQuickReplyMediaModel> self(this);
    const std::shared_ptr<Card> card = _cards[row];
    const std::shared_ptr<KavelinQuickReplyPreviewRepository> previews = _previews;
    const Json entry = _entries[row];
    const QString workspaceId = _workspaceId;
    // The card is cleared before the first suspension, so a reload shows the spinner at once, and
    // the previous loader and thumbnail are gone before new ones are made.
    card->preview = Preview::pending;
    card->image = QImage();
    card->imageFailed = false;
    card->thumbnail.reset();
    card->loader.reset();
    ++_resolutions;
    changedRow(row);
    std::optional<QUrl> address;
    try {
        address = co_await previews->resolve(workspaceId, entry);
    } catch (...) {
        // An exception counts the same as no address: both end in the failed state, which offers
        // the reload button.
        address.reset();
    }
    // `self` has to be tested before `_cards` is used below. The card itself is held by this
    // coroutine, so its generation can be read either way.
    if (!self || card->generation != generation) co_return;
    // Compares pointers, not keys: a card replaced by setEntries() during the wait is not found,
    // even if its successor shows the same media.
    const qsizetype now = _cards.indexOf(card);
    if (now < 0) co_return;
    if (!address) {
        card->preview = Preview::failed;
        changedRow(int(now));
        co_return;
    }
    // Done means only that the address is known. The picture may still be loading or may fail
    // later, which thumbnail(), image() and imageFailed() tell.
    card->preview = Preview::done;
    card->address = *address;
    const auto rowOf = [this, card]() { return int(_cards.indexOf(card)); };
    if (quick_reply_gallery::text(entry, "type") == QLatin1String("video")) {
        card->thumbnail = std::make_unique<KavelinQuickReplyVideoThumbnail>(_dependencies.players, _dependencies.clock);
        // Connected before setAddress() so that a change signalled during that call is not lost.
        // The row is looked up when the signal comes, not fixed now.
        connect(card->thumbnail.get(), &KavelinQuickReplyVideoThumbnail::changed, this, [this, rowOf]() { changedRow(rowOf()); });
        card->thumbnail->setAddress(*address);
    } else {
        card->loader = std::make_unique<BubbleImageLoader>();
        connect(card->loader.get(), &BubbleImageLoader::loaded, this, [this, card, rowOf](const QImage &image) {
            card->image = image;
            changedRow(rowOf());
        });
        connect(card->loader.get(), &BubbleImageLoader::failed, this, [this, card, rowOf]() {
            card->imageFailed = true;
            changedRow(rowOf());
        });
        // 960 x 600 has the same 1.6 ratio as the cover it will fill.
        card->loader->load(address->toString(), {}, QSize(960, 600));
    }
    changedRow(int(now));
}

// These accessors do not check the row: it must lie between 0 and rowCount() - 1. thumbnail() is
// null for anything but a video whose address has been resolved.
KavelinQuickReplyMediaModel::Preview KavelinQuickReplyMediaModel::preview(int row) const { return _cards[row]->preview; }
QUrl KavelinQuickReplyMediaModel::address(int row) const { return _cards[row]->address; }
QImage KavelinQuickReplyMediaModel::image(int row) const { return _cards[row]->image; }
bool KavelinQuickReplyMediaModel::imageFailed(int row) const { return _cards[row]->imageFailed; }
KavelinQuickReplyVideoThumbnail *KavelinQuickReplyMediaModel::thumbnail(int row) const { return _cards[row]->thumbnail.get(); }

int KavelinQuickReplyMediaModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_entries.size()); }

QVariant KavelinQuickReplyMediaModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return quick_reply_gallery::shownName(_entries[index.row()]);
    return {};
}

// ---- the card

double KavelinQuickReplyMediaDelegate::coverRatio(const Json &entry) { return quick_reply_gallery::visual(entry) ? 1.6 : 2.6; }

// The sum must follow the layout in paint(): cover, gap of 8, name line, 2, details line, 10 at
// the bottom. An image card 320 wide is 200 + 20 plus the two line heights. A change to fonts or
// spacing there has to be made here too.
int KavelinQuickReplyMediaDelegate::cardHeight(const QModelIndex &index, int width) const {
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    const int name = QFontMetrics(theme.font(KavelinTextRole::labelLarge, QFont::DemiBold)).height();
    const int details = QFontMetrics(theme.font(KavelinTextRole::bodySmall)).height();
    return int(std::lround(width / coverRatio(_model->entries()[index.row()]))) + quick_reply_gallery::kGap + name + 2 + details + 10;
}

QList<KavelinCardZone> KavelinQuickReplyMediaDelegate::zones(const QModelIndex &index, const QRect &rect) const {
    namespace g = quick_reply_gallery;
    using Action = KavelinQuickReplyMediaAction;
    const int row = index.row();
    const Json &entry = _model->entries()[row];
    const QRect cover = g::coverRect(entry, rect);
    QList<KavelinCardZone> zones;
    // The remove button lies inside the cover and so overlaps the open zone; it is listed ahead of
    // it.
    if (_model->removable())
        zones.append({int(Action::remove), g::removeRect(cover), true, QStringLiteral("Retirer ") + g::shownName(entry)});
    if (g::visual(entry)) {
        const auto preview = _model->preview(row);
        // A visual card offers reload after a failure and open once its address is known, but
        // neither while it is pending. Other types offer at most removal.
        if (preview == KavelinQuickReplyMediaModel::Preview::failed) zones.append({int(Action::reload), g::reloadRect(cover), true, QString()});
        if (preview == KavelinQuickReplyMediaModel::Preview::done)
            zones.append({int(Action::open), cover, true,
                          g::text(entry, "type") == QLatin1String("video") ? QStringLiteral("Lire l’aperçu vidéo")
                                                                           : QStringLiteral("Agrandir l’image")});
    }
    return zones;
}

void KavelinQuickReplyMediaDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace g = quick_reply_gallery;
    using Preview = KavelinQuickReplyMediaModel::Preview;
    const int row = index.row();
    const Json &entry = _model->entries()[row];
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(card), 12, 12);
    p.setClipPath(clip);
    p.fillRect(card, theme.scheme.surfaceContainerHigh.isValid() ? theme.scheme.surfaceContainerHigh : theme.scheme.surface);
    const QRect cover = g::coverRect(entry, card);
    const QString type = g::text(entry, "type");
    const QColor muted = theme.muted();
    if (g::visual(entry)) {
        p.fillRect(cover, theme.isDark() ? QColor(0x11, 0x18, 0x27) : QColor(0xE2, 0xE8, 0xF0));
        const Preview preview = _model->preview(row);
        // None is drawn like pending, because a new visual card has that state until load() sets
        // it.
        if (preview == Preview::pending || preview == Preview::none) {
            g::paintSpinner(p, cover.center(), theme.scheme.primary);
        } else if (preview == Preview::failed) {
            KavelinManagementButtonLook look;
            look.text = QStringLiteral("Recharger l’aperçu");
            look.glyph = ManagementGlyph::refresh;
            paintManagementButton(p, QRectF(g::reloadRect(cover)), theme, look);
        } else if (type == QLatin1String("video")) {
            KavelinQuickReplyVideoThumbnail *thumbnail = _model->thumbnail(row);
            // A ready thumbnail with a null frame matches none of these branches and leaves the
            // plain cover colour, with the play badge on top.
            if (thumbnail && thumbnail->ready() && !thumbnail->frame().isNull()) g::paintCovering(p, thumbnail->frame(), QRectF(cover));
            else if (thumbnail && thumbnail->failed()) g::paintCamera(p, cover.center(), muted);
            else if (!thumbnail || !thumbnail->ready()) g::paintSpinner(p, cover.center(), theme.scheme.primary);
            // The badge also appears after a failed thumbnail, since the card still opens: open()
            // resolves its own address and does not need the cover.
            if (thumbnail && (thumbnail->ready() || thumbnail->failed())) g::paintPlayBadge(p, cover.center());
        } else if (!_model->image(row).isNull()) {
            g::paintCovering(p, _model->image(row), QRectF(cover));
        } else if (_model->imageFailed(row)) {
            paintManagementGlyph(p, ManagementGlyph::close, QRectF(cover.center().x() - 14, cover.center().y() - 14, 28, 28), muted);
        } else {
            g::paintSpinner(p, cover.center(), theme.scheme.primary);
        }
    } else {
        const bool pdf = type == QLatin1String("pdf");
        const QColor tint = pdf ? QColor(0xE8, 0x78, 0x6F) : theme.scheme.primary;
        p.fillRect(cover, QColor(tint.red(), tint.green(), tint.blue(), 40));
        QFont label = theme.font(KavelinTextRole::titleSmall, QFont::Bold);
        label.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        p.setFont(label);
        p.setPen(tint);
        const QRectF glyph(cover.center().x() - 12, cover.center().y() - 24, 24, 24);
        if (pdf) {
            paintManagementGlyph(p, ManagementGlyph::receipt, glyph, tint);
        } else {
            // A sound wave.
            p.setPen(QPen(tint, 2.4, Qt::SolidLine, Qt::RoundCap));
            // Five bars 5 apart, each centred vertically; they run from 2 to 22 within the 24 wide
            // glyph box.
            const double heights[] = {6, 14, 20, 14, 6};
            for (int i = 0; i < 5; ++i) {
                const double x = glyph.left() + 2 + i * 5;
                p.drawLine(QPointF(x, glyph.center().y() - heights[i] / 2), QPointF(x, glyph.center().y() + heights[i] / 2));
            }
            // Replaces the thick round pen of the wave, as the caption below takes its colour from
            // the current pen.
            p.setPen(tint);
        }
        p.drawText(QRectF(cover.left(), cover.center().y() + 4, cover.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                   pdf ? QStringLiteral("PDF") : QStringLiteral("AUDIO"));
    }
    // Drawn after the cover so that the button stays visible on top of the picture. The inset of 7
    // leaves a 14 pixel cross in the 28 pixel disc.
    if (_model->removable()) {
        const QRect close = g::removeRect(cover);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(close);
        paintManagementGlyph(p, ManagementGlyph::close, QRectF(close).adjusted(7, 7, -7, -7), Qt::white);
    }
    const QFont nameFont = theme.font(KavelinTextRole::labelLarge, QFont::DemiBold);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetrics nameMetrics(nameFont), smallMetrics(smallFont);
    const int left = card.left() + 10, width = card.width() - 20;
    // QRect::bottom() is the last row inside the cover, so + 1 reaches the first row below it, in
    // step with cardHeight().
    int y = cover.bottom() + 1 + g::kGap;
    p.setFont(nameFont);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRect(left, y, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(g::shownName(entry), Qt::ElideRight, width));
    y += nameMetrics.height() + 2;
    p.setFont(smallFont);
    p.setPen(muted);
    p.drawText(QRect(left, y, width, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(quickReplyMediaDetails(entry), Qt::ElideRight, width));
    p.restore();
}

// ---- the gallery

KavelinQuickReplyMediaGallery::KavelinQuickReplyMediaGallery(KavelinQuickReplyMediaModel *model, QWidget *parent)
    : QWidget(parent), _model(model) {
    setObjectName(QStringLiteral("quick_reply_media_gallery"));
    _grid = new KavelinCardGrid(&KavelinQuickReplyMediaGallery::columnsFor, 10, QStringLiteral("quick-reply-media-grid-"));
    _grid->setModel(model);
    _grid->setItemDelegate(new KavelinQuickReplyMediaDelegate(model, _grid));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new privacy::KavelinTutorialSensitive(_grid, QStringLiteral("Pièces jointes masquées")));
    // `action` is the number zones() stored, so both sides must use the same enum. Removal is only
    // announced: the card stays until setEntries() is called with a list that lacks the entry.
    connect(_grid, &KavelinCardGrid::triggered, this, [this](int row, int action) {
        switch (KavelinQuickReplyMediaAction(action)) {
        case KavelinQuickReplyMediaAction::remove:
            emit removeRequested(row);
            return;
        case KavelinQuickReplyMediaAction::reload:
            _model->reload(row);
            return;
        case KavelinQuickReplyMediaAction::open: {
            Task<void> opening = open(row);
            Q_UNUSED(opening);
            return;
        }
        default:
            return;
        }
    });
}

// Resolves an address for the clicked card, checks that the row still shows the same media, then
// shows it in a dialog. Without a repository nothing happens.
Task<void> KavelinQuickReplyMediaGallery::open(int row) {
    namespace g = quick_reply_gallery;
    QPointer<KavelinQuickReplyMediaGallery> self(this);
    const QString workspaceId = _model->workspaceId();
    const Json entry = _model->entries()[row];
    const QString mediaId = g::text(entry, "media_id");
    const std::shared_ptr<KavelinQuickReplyPreviewRepository> previews = _model->previews();
    if (!previews) co_return;
    // A fresh address: the cover's may have expired.
    std::optional<QUrl> address;
    try {
        address = co_await previews->resolve(workspaceId, entry);
    } catch (...) {
        address.reset();
    }
    if (!self) co_return;
    // The list may have changed during the wait, so the row number alone proves nothing: after a
    // removal, row 1 can be what used to be row 2. Workspace and media id must both still match,
    // otherwise the click is dropped.
    const auto sameCard = [&]() {
        return row < self->_model->rowCount() && self->_model->workspaceId() == workspaceId &&
               g::text(self->_model->entries()[row], "media_id") == mediaId;
    };
    if (!sameCard()) co_return;
    if (!address) {
        // Sends the card through its own load again, so it ends with either a new cover or the
        // reload button.
        self->_model->reload(row);
        co_return;
    }
    const bool video = g::text(entry, "type") == QLatin1String("video");
    const QUrl shown = *address;
    // The builder owns copies of the address and the type, so it depends on neither the model nor
    // the row when it runs.
    KavelinPopupBuilder builder = [shown, video](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("quick_reply_media_preview"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(12, 12, 12, 12);
        auto *close = new KavelinManagementButton(QStringLiteral("Fermer l’aperçu"), KavelinManagementButton::Kind::icon, ManagementGlyph::close);
        close->setToolTip(QStringLiteral("Fermer l’aperçu"));
        close->setObjectName(QStringLiteral("quick_reply_media_preview_close"));
        column->addWidget(close, 0, Qt::AlignRight);
        QObject::connect(close, &QAbstractButton::clicked, content, [content]() { closeKavelinPopup(content); });
        if (video) {
            auto *scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidget(new workspace_automation::KavelinAutomationPreviewPlayer(shown, true));
            column->addWidget(scroll, 1);
        } else {
            auto *picture = new QLabel;
            picture->setObjectName(QStringLiteral("quick_reply_media_preview_image"));
            picture->setAlignment(Qt::AlignCenter);
            picture->setMinimumSize(320, 240);
            // The picture label owns the loader, so the loader is destroyed together with the
            // popup's content.
            auto *loader = new BubbleImageLoader(picture);
            QObject::connect(loader, &BubbleImageLoader::loaded, picture, [picture](const QImage &image) {
                // Fits the image inside 680 x 520, enlarging small ones too: 100 x 100 becomes 520
                // x 520. The size passed to load() below is twice that on each side.
                picture->setPixmap(QPixmap::fromImage(image).scaled(QSize(680, 520), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            });
            QObject::connect(loader, &BubbleImageLoader::failed, picture, [picture]() {
                picture->setText(QStringLiteral("Aperçu indisponible."));
                setWorkspaceLabelInk(picture, WorkspaceLabelInk::muted);
            });
            loader->load(shown.toString(), {}, QSize(1360, 1040));
            column->addWidget(picture, 1);
        }
        return new WorkspaceLabelsSurface(content, 720);
    };
    co_await showKavelinDialog(self.data(), builder);
}

} // namespace kavelin::management
