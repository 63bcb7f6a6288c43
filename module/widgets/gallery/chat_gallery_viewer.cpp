#include "gallery/chat_gallery_viewer.h"

#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "ui/snapshot_blur.h"
#include "ui/snapshot_canvas.h"

#include "chat_media/chat_media_download_service.h"
#include "chat_media/chat_media_download_target.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/bubble_gallery.h"
#include "bubbles/bubble_image_loader.h"
#include "bubbles/bubble_media_router.h"
#include "bubbles/bubble_media_support.h"
#include "chat_kit/raster_bands.h"
#include "gallery/chat_gallery_viewer_details.h"
#include "chat_kit/chat_accessible_notice.h"
#include "privacy/kavelin_privacy_masking_controller.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QThreadPool>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::privacy;

namespace gallery_viewer {

constexpr double kStep = 1.2;
constexpr double kNavButton = 72;

QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// The parts are made bare and take their colours from the look's viewer palette in applyLook.
QPushButton *glassButton(const QString &text, const QString &tooltip, const QString &name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QString glassButtonStyle(const ViewerChromePalette &look, int radius, const QString &extra = {}) {
    QColor hover = look.buttonFill;
    hover.setAlphaF(std::min(1.0f, hover.alphaF() + 0.18f));
    QColor disabled = look.primaryText;
    disabled.setAlphaF(0.4f);
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: %4px;"
                          " padding: 6px 14px; font-size: 13px; font-weight: 600; %7 }"
                          "QPushButton:hover { background: %5; }"
                          "QPushButton:disabled { color: %6; }")
        .arg(css(look.primaryText), css(look.buttonFill), css(look.border), QString::number(radius), css(hover), css(disabled), extra);
}

QLabel *chip(const QString &name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

// A glass panel of the viewer: the sender card and the details.
QFrame *glassPanel(const QString &name, QWidget *parent) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}

// The panel's glass is its ViewerGlassBackdrop; the sheet keeps the border's width only.
QString glassPanelStyle(const QString &name) {
    return QStringLiteral("QFrame#%1 { background: transparent; border: 1px solid transparent; border-radius: 14px; }"
                          "QLabel { background: transparent; border: none; }")
        .arg(name);
}

QLabel *panelText(QWidget *parent, const QString &style) {
    auto *label = new QLabel(parent);
    label->setProperty("kavelinViewerStyle", style);
    return label;
}

constexpr const char *kInfoLabels[] = {"Envoyeur", "Destinataire", "Envoyee", "Distribuee", "Lue", "Fichier", "Taille"};

constexpr const char *kSaveLabel = "Enregistrer dans la galerie";
constexpr const char *kSavingLabel = "Enregistrement en cours...";
constexpr const char *kCopyLabel = "Copier l'image";
constexpr const char *kRemoveLabel = "Supprimer l'image";

ViewerChromePalette paletteOf(const QWidget *viewer) { return viewerChromePalette(viewer); }

bool sameImage(const ChatResolvedMedia &a, const ChatResolvedMedia &b) {
    return bubbleGalleryIdentity(a) == bubbleGalleryIdentity(b);
}

// The first link the clicked image has: resolved, signed, raw, else its message's file.
QString bestPathFor(const Message &message, const ChatResolvedMedia &media) {
    for (const QString &candidate : {media.resolvedUrl(), media.signedUrl().value_or(QString()), media.rawReference(),
                                     message.fileUrl().value_or(QString())})
        if (!candidate.trimmed().isEmpty()) return candidate.trimmed();
    return {};
}

} // namespace gallery_viewer

ChatGalleryLaunch chatGalleryLaunchFor(const QList<Message> &conversation, const Message &clicked,
                                       const ChatResolvedMedia &clickedMedia) {
    ChatGalleryLaunch launch;
    std::optional<int> start;
    for (const Message &message : conversation) {
        const auto media = *ChatMessageMediaAdapter::resolve(message);
        for (const auto &item : planBubbleMedia(message, media)) {
            QList<ChatResolvedMedia> images;
            if (item.kind == BubbleMediaPlanItem::Kind::gallery) images = item.gallery;
            else if (item.kind == BubbleMediaPlanItem::Kind::image) images = {item.media};
            for (const auto &image : images) {
                if (!start && message.id() == clicked.id() && gallery_viewer::sameImage(image, clickedMedia))
                    start = int(launch.items.size());
                launch.items.append(ChatGalleryViewerItem{message, image});
            }
        }
    }
    if (!start) {
        // Not among the conversation's images (a list still loading): that image alone, when
        // any link of it is known; otherwise nothing to open.
        const QString best = gallery_viewer::bestPathFor(clicked, clickedMedia);
        launch.items.clear();
        if (!best.isEmpty()) launch.items = {ChatGalleryViewerItem{clicked, clickedMedia}};
        start = 0;
    }
    launch.start = *start;
    return launch;
}

ChatGalleryViewer *ChatGalleryViewer::open(QWidget *window, ChatGalleryLaunch launch, const QString &partnerName,
                                           ContextMenuOpener onContextMenu) {
    if (!window || tutorialMaskingActive()) return nullptr;
    QWidget *top = window->window();
    auto *viewer = new ChatGalleryViewer(top, std::move(launch), partnerName);
    viewer->_opener = window;
    viewer->_onContextMenu = std::move(onContextMenu);
    ui::OverlayOptions options;
    options.name = QStringLiteral("chat-gallery-viewer-layer");
    options.modal = true;
    options.barrierDismissible = false; // the viewer fills the window: its own side strips close it
    options.escapeDismisses = true;
    options.transition = ui::OverlayTransition::fade;
    options.enterMs = 180;
    options.exitMs = 140;
    options.placement = ui::overlay_placement::fill();
    ui::OverlayHost *host = ui::OverlayHost::of(top);
    auto shown = host->show(viewer, options);
    // However the overlay lets it go (Escape, a close of every entry), the viewer says so once.
    connect(host, &ui::OverlayHost::entriesChanged, viewer, [viewer, host]() {
        if (host->contains(viewer) || viewer->_closing) return;
        viewer->_closing = true;
        emit viewer->closed();
    });
    // The chat under it is taken on the loop's next turn: building the viewer and taking the
    // snapshot are two passes, neither holding the UI thread for a frame.
    QMetaObject::invokeMethod(viewer, [viewer]() {
        if (viewer->_backdropShot == 0) viewer->captureBackdrop();
    }, Qt::QueuedConnection);
    viewer->setFocus();
    return viewer;
}

void ChatGalleryViewer::captureBackdrop() {
    // The chat under the viewer, blurred once (a Gaussian of 2), never on every frame; the empty
    // viewer has only its tint. Only the snapshot is taken on the UI thread: the blur of a whole
    // window would stall it for longer than a frame. Until it is back the chat shows under the tint.
    ++_backdropShot;
    if (_items.isEmpty()) {
        _backdrop = QImage();
        update();
        return;
    }
    // Into the pixels the window kept from the last viewer (or this one's last snapshot): a
    // window-sized image made and first touched anew is most of a snapshot's time.
    if (_canvas.isNull()) _canvas = ui::snapshot_canvas::take(window());
    ui::snapshot_blur::snapshotBelow(this, _canvas);
    const QImage snapshot = _canvas;
    QPointer<ChatGalleryViewer> self(this);
    const quint64 shot = _backdropShot;
    chatGalleryViewerWorker()->start([self, snapshot, shot]() {
        // At half size with half the radius, then back to full size: the same look for a
        // quarter of the work.
        const QSize full = snapshot.size();
        QImage half = snapshot.scaled(std::max(1, full.width() / 2), std::max(1, full.height() / 2), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation);
        half.setDevicePixelRatio(1);
        QImage blurred = ui::snapshot_blur::blur(half, 1).scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        blurred.setDevicePixelRatio(snapshot.devicePixelRatio());
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, blurred = std::move(blurred), shot]() {
            if (!self || self->_backdropShot != shot) return;
            self->_backdrop = blurred;
            self->update();
            emit self->backdropReady();
        }, Qt::QueuedConnection);
    });
}

ChatGalleryViewer::ChatGalleryViewer(QWidget *window, ChatGalleryLaunch launch, QString partnerName)
    : QWidget(window), _items(std::move(launch.items)), _partnerName(std::move(partnerName)) {
    using namespace gallery_viewer;
    setObjectName(QStringLiteral("chat-gallery-viewer"));
    setFocusPolicy(Qt::StrongFocus);
    resize(window->size());
    _index = _items.isEmpty() ? 0 : std::clamp(launch.start, 0, int(_items.size()) - 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 4); // the strip runs the full width
    // The toolbar at the top right and what hangs under it are placed by layoutChrome: they
    // wrap and keep to the right in a narrow window.
    _counter = chip(QStringLiteral("chat-gallery-viewer-counter"), this);
    _zoomChip = chip(QStringLiteral("chat-gallery-viewer-zoom"), this);
    _infoButton = new ViewerGlassIconButton(ViewerMenuIcon::info, QStringLiteral("Afficher les infos"), this);
    _infoButton->setObjectName(QStringLiteral("chat-gallery-viewer-info"));
    _options = new ViewerGlassIconButton(ViewerMenuIcon::more, QStringLiteral("Options"), this);
    _options->setObjectName(QStringLiteral("chat-gallery-viewer-options"));
    _close = new ViewerGlassIconButton(ViewerMenuIcon::close, QStringLiteral("Fermer"), this);
    _close->setObjectName(QStringLiteral("chat-gallery-viewer-close"));
    // Who sent the image and when, and the details on demand.
    _metaCard = glassPanel(QStringLiteral("chat-gallery-viewer-meta"), this);
    auto *meta = new QVBoxLayout(_metaCard);
    meta->setContentsMargins(14, 10, 14, 10);
    meta->setSpacing(2);
    _metaTitle = panelText(_metaCard, QStringLiteral("font-size: 14px; font-weight: 700;"));
    _metaTime = panelText(_metaCard, QStringLiteral("font-size: 12.5px;"));
    _metaTime->setProperty("kavelinViewerSecondary", true);
    meta->addWidget(_metaTitle);
    meta->addWidget(_metaTime);
    _info = glassPanel(QStringLiteral("chat-gallery-viewer-details"), this);
    auto *grid = new QGridLayout(_info);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    auto *heading = panelText(_info, QStringLiteral("font-size: 16px; font-weight: 700;"));
    heading->setText(QStringLiteral("Details de la photo"));
    grid->addWidget(heading, 0, 0, 1, 3);
    grid->setColumnStretch(2, 1);
    int row = 1;
    for (const char *label : kInfoLabels) {
        auto *icon = new QLabel(_info);
        icon->setObjectName(QStringLiteral("chat-gallery-viewer-detail-icon-%1").arg(row));
        icon->setFixedSize(18, 18);
        grid->addWidget(icon, row, 0, Qt::AlignTop);
        _infoIcons.append(icon);
        auto *name = panelText(_info, QStringLiteral("font-size: 13px; font-weight: 600;"));
        name->setProperty("kavelinViewerSecondary", true);
        name->setText(QString::fromUtf8(label));
        name->setFixedWidth(98);
        auto *value = panelText(_info, QStringLiteral("font-size: 13px;"));
        value->setWordWrap(true);
        value->setObjectName(QStringLiteral("chat-gallery-viewer-detail-%1").arg(row));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(name, row, 1, Qt::AlignTop);
        grid->addWidget(value, row, 2);
        _infoValues.append(value);
        ++row;
    }
    _info->hide();
    // A click on the chrome is the chrome's, never a click beside the picture that closes.
    for (QWidget *part : {static_cast<QWidget *>(_counter), static_cast<QWidget *>(_zoomChip), static_cast<QWidget *>(_metaCard),
                          static_cast<QWidget *>(_info)})
        part->setAttribute(Qt::WA_NoMousePropagation);
    // The navigation buttons float over the pages (placed on each resize).
    _previous = glassButton(QStringLiteral("‹"), QStringLiteral("Image précédente"), QStringLiteral("chat-gallery-viewer-previous"), this);
    _next = glassButton(QStringLiteral("›"), QStringLiteral("Image suivante"), QStringLiteral("chat-gallery-viewer-next"), this);
    for (QPushButton *nav : {_previous, _next}) nav->setFixedSize(int(gallery_viewer::kNavButton), int(gallery_viewer::kNavButton));
    _chips = {_counter, _zoomChip};
    column->addStretch(1);
    _caption = new QLabel(this);
    _caption->setObjectName(QStringLiteral("chat-gallery-viewer-caption"));
    _caption->setWordWrap(true);
    _caption->setAlignment(Qt::AlignCenter);
    _caption->setAttribute(Qt::WA_NoMousePropagation);
    column->addWidget(_caption, 0, Qt::AlignHCenter);
    for (QWidget *part : {static_cast<QWidget *>(_counter), static_cast<QWidget *>(_zoomChip),
                          static_cast<QWidget *>(_metaCard), static_cast<QWidget *>(_info)})
        _glass.append(new ViewerGlassBackdrop(part, 14));
    _glass.append(new ViewerGlassBackdrop(_caption, 12));
    if (_items.size() > 1) {
        _strip = new ChatGalleryViewerStrip(this);
        _strip->setCount(int(_items.size()));
        column->addSpacing(8);
        column->addWidget(_strip);
        connect(_strip, &ChatGalleryViewerStrip::picked, this, [this](int index) { go(index - _index); });
        connect(_strip, &ChatGalleryViewerStrip::scrolled, this, [this]() { refresh(); });
    }
    connect(_infoButton, &QPushButton::clicked, this, &ChatGalleryViewer::toggleInfo);
    connect(_options, &QPushButton::clicked, this, [this]() {
        // Under the toolbar, against the window's right edge.
        ViewerContextMenu::open(this, optionsActions(), QPoint(this->window()->width() - 24, 56));
    });
    connect(_close, &QPushButton::clicked, this, &QWidget::close);
    connect(_previous, &QPushButton::clicked, this, [this]() { go(-1); });
    connect(_next, &QPushButton::clicked, this, [this]() { go(1); });
    // The privacy mode coming on closes the viewer.
    QPointer<ChatGalleryViewer> self(this);
    _masking = KavelinPrivacyMaskingController::instance().onChanged([self](bool enabled) {
        if (enabled && self) self->close();
    });
    applyLook();
    refresh();
}

ChatGalleryViewer::~ChatGalleryViewer() {
    // A whole photo holds tens of megabytes: let go of on a worker, not on the way out of a close.
    ui::snapshot_canvas::keep(window(), std::exchange(_canvas, QImage()));
    QList<QImage> held{_backdrop};
    for (const QImage &image : std::as_const(_images)) held.append(image);
    for (const Scaled &copy : std::as_const(_fitted)) held.append(copy.image);
    _images.clear();
    _fitted.clear();
    _backdrop = QImage();
    BubbleImageLoader::releaseElsewhere(std::move(held));
}

void ChatGalleryViewer::closeEvent(QCloseEvent *event) {
    // The overlay fades the viewer out and disposes of it; told once, however it was closed.
    event->ignore();
    if (_closing) return;
    _closing = true;
    if (auto *host = ui::OverlayHost::of(this); host && host->contains(this)) {
        host->close(this);
    } else {
        deleteLater();
    }
    emit closed();
}

void ChatGalleryViewer::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Another look: every glass part takes its colours again.
    if (event->type() == QEvent::PaletteChange) applyLook();
}

void ChatGalleryViewer::applyLook() {
    using namespace gallery_viewer;
    const ViewerChromePalette look = viewerChromePalette(this);
    for (QPushButton *nav : {_previous, _next})
        nav->setStyleSheet(glassButtonStyle(look, 36, QStringLiteral("padding: 0; font-size: 38px; font-weight: 400;")));
    for (QLabel *label : std::as_const(_chips))
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: 1px solid transparent;"
                                            " border-radius: 14px; padding: 8px 12px; font-size: 14px; }")
                                 .arg(css(look.primaryText)));
    for (QFrame *panel : {_metaCard, _info}) panel->setStyleSheet(glassPanelStyle(panel->objectName()));
    for (ViewerGlassBackdrop *glass : std::as_const(_glass)) glass->setColours(viewerGlassPanelFill(look, 0.5), look.border);
    // Each row of the details: its icon in the labels' colour.
    static constexpr ViewerMenuIcon kInfoIcons[] = {ViewerMenuIcon::person, ViewerMenuIcon::incomingCall, ViewerMenuIcon::clock,
                                                    ViewerMenuIcon::doubleTick, ViewerMenuIcon::eye, ViewerMenuIcon::file,
                                                    ViewerMenuIcon::pictureSize};
    const double ratio = std::max(1.0, devicePixelRatioF());
    for (qsizetype i = 0; i < _infoIcons.size() && i < qsizetype(std::size(kInfoIcons)); ++i) {
        QPixmap pixmap(QSize(18, 18) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintViewerMenuIcon(painter, QRectF(0, 0, 18, 18), kInfoIcons[i], look.secondaryText);
        painter.end();
        _infoIcons[i]->setPixmap(pixmap);
    }
    for (QLabel *label : findChildren<QLabel *>()) {
        const QString style = label->property("kavelinViewerStyle").toString();
        if (style.isEmpty()) continue;
        const bool secondary = label->property("kavelinViewerSecondary").toBool();
        label->setStyleSheet(QStringLiteral("QLabel { color: %1; %2 }").arg(css(secondary ? look.secondaryText : look.primaryText), style));
    }
    _caption->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; border: 1px solid transparent;"
                                           " border-radius: 12px; padding: 8px 14px; font-size: 14px; }")
                                .arg(css(look.primaryText)));
    update();
}

QSizeF ChatGalleryViewer::pageArea() const {
    return QSizeF(size()) - QSizeF(2 * 72, 2 * 70 + (_strip ? _strip->height() : 0));
}

// The picture's own size is never enlarged to fit.
QSize ChatGalleryViewer::pictureSize(int index) const {
    const auto found = _images.constFind(index);
    if (found == _images.constEnd() || found->isNull()) return {};
    const QSize own = _sourceSizes.value(index);
    return own.isValid() && !own.isEmpty() ? own : found->size();
}

double ChatGalleryViewer::fitScale(int index) const {
    const QSize picture = pictureSize(index);
    if (picture.isEmpty()) return 1;
    const QSizeF area = pageArea();
    return std::max(1e-6, std::min({1.0, area.width() / picture.width(), area.height() / picture.height()}));
}

double ChatGalleryViewer::coverScale(int index) const {
    const QSize picture = pictureSize(index);
    if (picture.isEmpty()) return 1;
    const QSizeF area = pageArea();
    return std::max(area.width() / picture.width(), area.height() / picture.height());
}

double ChatGalleryViewer::naturalScale() const { return 1 / fitScale(_index); }
// Six times the cover, at most six times the picture's own size, never under the fit.
double ChatGalleryViewer::maxZoom() const {
    return std::max(1.0, std::min(6 * coverScale(_index), 6.0) / fitScale(_index));
}
double ChatGalleryViewer::zoom() const { return _zooms.value(_index, 1); }

QString ChatGalleryViewer::zoomLabel() const {
    return QString::number(std::lround(zoom() * fitScale(_index) * 100)) + QStringLiteral("%");
}

QString ChatGalleryViewer::counterText() const {
    return _items.isEmpty() ? QStringLiteral("0 / 0") : QStringLiteral("%1 / %2").arg(_index + 1).arg(_items.size());
}

QRectF ChatGalleryViewer::imageRect() const {
    return imageRectOf(_index);
}

QRectF ChatGalleryViewer::imageRectOf(int index) const {
    const QSize picture = pictureSize(index);
    if (picture.isEmpty()) return {};
    const double scale = fitScale(index) * (index == _index ? zoom() : _zooms.value(index, 1.0));
    const QSizeF shown = QSizeF(picture) * scale;
    const double stripHeight = _strip ? _strip->height() : 0;
    return QRectF(QPointF(width() - shown.width(), height() - stripHeight - shown.height()) / 2, shown);
}

void ChatGalleryViewer::go(int delta) {
    if (_items.isEmpty()) return;
    const int next = std::clamp(_index + delta, 0, int(_items.size()) - 1);
    if (next == _index) return;
    // The pager's move: the new page slides in from the side it lies on, 200 ms, easing out.
    _slideFrom = _index;
    _slideDirection = next > _index ? 1 : -1;
    _slide = 0;
    _index = next;
    _zooms.remove(_index); // every page is shown fitted when it is reached
    QPointer<ChatGalleryViewer> self = this;
    ui::motion::animate(
        this, 200,
        [self](double t) {
            if (!self) return;
            self->_slide = t;
            self->update();
        },
        [self]() {
            if (!self) return;
            self->_slideFrom = -1;
            self->_slide = 1;
            self->update();
        },
        QEasingCurve::OutCubic);
    refresh();
}

void ChatGalleryViewer::zoomBy(double factor) {
    if (!_images.contains(_index)) return;
    _zooms[_index] = std::clamp(zoom() * factor, minZoom(), maxZoom());
    refresh();
}

void ChatGalleryViewer::setFit() {
    _zooms.remove(_index);
    refresh();
}

void ChatGalleryViewer::setNatural() {
    if (!_images.contains(_index)) return;
    _zooms[_index] = std::clamp(naturalScale(), minZoom(), maxZoom());
    refresh();
}

double ChatGalleryViewer::sideDismissWidth() const { return std::min(width() * 0.22, 220.0); }

// Within 0.02 of the picture's own size counts as it.
bool ChatGalleryViewer::atNaturalSize() const { return std::abs(zoom() * fitScale(_index) - 1) < 0.02; }

void ChatGalleryViewer::toggleNaturalOrFit() {
    if (atNaturalSize()) setFit();
    else setNatural();
}

// Notices go through the messenger of the page the viewer was opened from: the viewer lies in
// the window's overlay, outside every page.
const QWidget *ChatGalleryViewer::noticeContext() const { return _opener ? _opener.data() : this; }

void ChatGalleryViewer::notice(const QString &text) { showChatAccessibleNotice(noticeContext(), text); }

void ChatGalleryViewer::copyCurrent() {
    if (tutorialMaskingActive()) return;
    const auto found = _images.constFind(_index);
    if (found == _images.constEnd() || found->isNull()) {
        // A page that loaded nothing had its bytes missing; one still waiting has no source yet.
        notice(_failed.contains(_index) ? QStringLiteral("Copie impossible : Bad state: Image introuvable.")
                                        : QStringLiteral("Copie impossible : Exception: Image introuvable"));
        return;
    }
    // A copy that worked shows nothing: the picture is simply on the clipboard.
    if (auto *clipboard = QGuiApplication::clipboard()) clipboard->setImage(*found);
}

namespace gallery_viewer {

Task<void> saveItem(QPointer<ChatGalleryViewer> viewer, ChatGalleryViewerItem item) {
    QList<ChatResolvedMedia> one{item.media};
    // Into the user's pictures, the platform's picture gallery of a desktop.
    const QString pictures = chatMediaPicturesFolder();
    auto download = ChatMediaDownloadService::downloadMessageMedia(item.message, std::move(one), pictures);
    const ChatMediaDownloadBatchResult result = co_await std::move(download);
    if (!viewer) co_return;
    const bool saved = result.isCompleteSuccess() && !result.savedFiles().isEmpty();
    if (saved) viewer->notice(QStringLiteral("Image enregistrée dans la galerie."));
    else {
        const QString why = result.failures().isEmpty() || result.failures().first().message.trimmed().isEmpty()
                                ? QStringLiteral("Impossible de telecharger cette image.")
                                : result.failures().first().message;
        viewer->notice(QStringLiteral("Échec de l'enregistrement : Exception: ") + why);
    }
    emit viewer->saveFinished(saved);
}

} // namespace gallery_viewer

void ChatGalleryViewer::saveCurrent() {
    if (tutorialMaskingActive() || _saving || _items.isEmpty()) return;
    _saving = true;
    refresh();
    QPointer<ChatGalleryViewer> self(this);
    connect(this, &ChatGalleryViewer::saveFinished, this, [this]() {
        _saving = false;
        refresh();
    }, Qt::SingleShotConnection);
    auto saving = gallery_viewer::saveItem(self, _items[_index]);
}

namespace gallery_viewer {

Task<void> resolveThenLoad(QPointer<ChatGalleryViewer> viewer, int index, ChatGalleryViewerItem item,
                           std::function<void(int, std::optional<ChatResolvedMedia>)> done) {
    std::optional<ChatResolvedMedia> answer;
    try {
        auto resolving = ChatMediaResolver::resolveMediaUrl(item.message, item.media, false,
                                                            ChatMediaResolutionIntent::explicitUserAction);
        answer = co_await std::move(resolving);
    } catch (...) {
        answer.reset();
    }
    if (viewer) done(index, answer);
}

} // namespace gallery_viewer

void ChatGalleryViewer::load(int index) {
    if (index < 0 || index >= _items.size() || _images.contains(index) || _loading.contains(index) || _failed.contains(index))
        return;
    _loading.insert(index);
    QPointer<ChatGalleryViewer> self(this);
    const ChatGalleryViewerItem item = _items[index];
    const quint64 pages = _pages;
    std::function<void(int, std::optional<ChatResolvedMedia>)> done = [self, item, pages](int at, std::optional<ChatResolvedMedia> answer) {
        if (!self || self->_pages != pages) return;
        if (!answer || !bubbleMediaHasDisplayablePreview(item.message, *answer)) {
            self->_loading.remove(at);
            self->_failed.insert(at);
            if (self->_strip) self->_strip->setFailed(at);
            self->refresh();
            emit self->pageLoaded(at);
            return;
        }
        const QString path = bubbleMediaPreviewPath(item.message, *answer);
        const QStringList own = bubbleMediaOwnLocalPaths(item.message);
        self->_urls.insert(at, path);
        auto *loader = new BubbleImageLoader(self);
        connect(loader, &BubbleImageLoader::loaded, self, [self, at, loader, pages, path, own](const QImage &image) {
            loader->deleteLater();
            if (self->_pages != pages) return;
            self->_loading.remove(at);
            self->_images.insert(at, image);
            self->_sourceSizes.insert(at, loader->sourceSize());
            if (self->_strip) self->_strip->setImage(at, image);
            if (image.size() != loader->sourceSize()) {
                // Decoded at the size it shows at: drawn as it is (it is its own copy) while the
                // picture itself, for zooms and copies, decodes in the background.
                self->_fitted.insert(at, Scaled{image.size(), image});
                self->loadWhole(at, path, own);
                self->refresh();
                emit self->copyReady(at);
                return;
            }
            // A large picture's copy at the size it shows at is made before its first paint.
            if (const QRectF shown = self->imageRectOf(at); self->needsCopy(at, shown))
                self->requestScaled(at, (shown.size() * self->devicePixelRatioF()).toSize());
            self->refresh();
            emit self->pageLoaded(at);
        });
        connect(loader, &BubbleImageLoader::failed, self, [self, at, loader, pages]() {
            loader->deleteLater();
            if (self->_pages != pages) return;
            self->_loading.remove(at);
            self->_failed.insert(at);
            if (self->_strip) self->_strip->setFailed(at);
            self->refresh();
            emit self->pageLoaded(at);
        });
        // First at the size the page shows it (a 12 MP photo decodes in a fraction of the time).
        const QSize shown = (self->pageArea() * self->devicePixelRatioF()).toSize();
        if (shown.isValid() && !shown.isEmpty() && shown.width() <= kMaxSide && shown.height() <= kMaxSide)
            loader->load(path, own, shown, BubbleImageLoader::Scaling::fit);
        else
            loader->load(path, own, QSize(kMaxSide, kMaxSide));
    };
    auto work = gallery_viewer::resolveThenLoad(self, index, item, std::move(done));
}

void ChatGalleryViewer::loadWhole(int index, const QString &path, const QStringList &own) {
    _wholeLoading.insert(index);
    QPointer<ChatGalleryViewer> self(this);
    const quint64 pages = _pages;
    auto *loader = new BubbleImageLoader(this);
    const auto settle = [self, index, loader, pages]() {
        loader->deleteLater();
        if (!self || self->_pages != pages) return false;
        self->_wholeLoading.remove(index);
        return true;
    };
    connect(loader, &BubbleImageLoader::loaded, this, [self, index, settle](const QImage &image) {
        if (!settle()) return;
        // The copy it was drawn from stays until one of the whole picture is wanted.
        self->_images.insert(index, image);
        if (const QRectF shown = self->imageRectOf(index); self->needsCopy(index, shown)) {
            const QSize want = (shown.size() * self->devicePixelRatioF()).toSize();
            if (self->_fitted.value(index).size != want) self->requestScaled(index, want);
        }
        self->update();
        emit self->pageLoaded(index);
    });
    // Without the whole picture the page keeps the one it shows.
    connect(loader, &BubbleImageLoader::failed, this, [self, index, settle]() {
        if (!settle()) return;
        emit self->pageLoaded(index);
    });
    loader->setWorker(chatGalleryViewerBackground());
    loader->load(path, own, QSize(kMaxSide, kMaxSide));
}

void ChatGalleryViewer::refresh() {
    // Only the near pages keep their scaled copies.
    for (auto it = _fitted.begin(); it != _fitted.end();) {
        if (std::abs(it.key() - _index) > 1 && it.key() != _slideFrom) it = _fitted.erase(it);
        else ++it;
    }
    load(_index);
    // The neighbours come next, so paging shows them at once.
    load(_index + 1);
    load(_index - 1);
    if (_strip) {
        _strip->setCurrent(_index);
        const auto [first, last] = _strip->visibleRange();
        for (int i = first; i <= last; ++i) load(i);
    }
    _counter->setText(counterText());
    const bool many = _items.size() > 1;
    const bool empty = _items.isEmpty();
    _counter->setVisible(many);
    _previous->setVisible(many);
    _next->setVisible(many);
    _previous->setEnabled(_index > 0);
    _next->setEnabled(_index + 1 < _items.size());
    const bool ready = _images.contains(_index);
    // The empty viewer has only its text and "Fermer".
    _zoomChip->setVisible(!empty);
    _infoButton->setVisible(!empty);
    _options->setVisible(!empty);
    _options->setBusy(_saving);
    _zoomChip->setText(ready ? zoomLabel() : QStringLiteral("—"));
    if (!empty) {
        const auto &item = _items[_index];
        const QString caption = item.message.text().trimmed();
        const bool placeholder = caption.compare(QLatin1String("image"), Qt::CaseInsensitive) == 0;
        _caption->setText(placeholder ? QString() : caption);
        _caption->setVisible(!caption.isEmpty() && !placeholder);
    } else {
        _caption->hide();
    }
    // The page spinner turns while the page on show loads.
    const bool waiting = !empty && !ready && !_failed.contains(_index);
    if (waiting && !_spin) _spin = startTimer(16);
    if (!waiting && _spin) {
        killTimer(_spin);
        _spin = 0;
    }
    refreshDetails();
    layoutCaption();
    update();
}

void ChatGalleryViewer::timerEvent(QTimerEvent *event) {
    if (event->timerId() != _spin) return QWidget::timerEvent(event);
    _turn = (_turn + 16 * 360 * 16 / 1000) % (360 * 16);
    update();
}

void ChatGalleryViewer::layoutChrome() {
    // "Fermer" 8 px from the top and left edges.
    _close->move(8, 8);
    _close->raise();
    // The toolbar: 12 px from the top, 16 px from the right, at most the larger of 220 px and the
    // width less 88 px; its items keep to the right and wrap onto more rows, 8 px apart.
    const int right = width() - 16;
    const int room = std::max(220, width() - 88);
    QList<QWidget *> items;
    for (QWidget *item : {static_cast<QWidget *>(_counter), static_cast<QWidget *>(_zoomChip), static_cast<QWidget *>(_infoButton),
                          static_cast<QWidget *>(_options)})
        if (!item->isHidden()) items.append(item);
    QList<QList<QWidget *>> rows;
    int used = 0;
    for (QWidget *item : items) {
        item->ensurePolished();
        const int w = std::min(room, item->sizeHint().width());
        if (rows.isEmpty() || (used > 0 && used + 8 + w > room)) {
            rows.append(QList<QWidget *>());
            used = 0;
        }
        rows.last().append(item);
        used += (used > 0 ? 8 : 0) + w;
    }
    int y = 12;
    for (const QList<QWidget *> &row : std::as_const(rows)) {
        int height = 0;
        for (QWidget *item : row) height = std::max(height, item->sizeHint().height());
        int x = right;
        for (auto it = row.crbegin(); it != row.crend(); ++it) {
            const QSize hint((*it)->sizeHint().boundedTo(QSize(room, height)));
            x -= hint.width();
            (*it)->setGeometry(x, y + (height - hint.height()) / 2, hint.width(), hint.height());
            (*it)->raise();
            x -= 8;
        }
        y += height + 8;
    }
    // Under it the sender card, then the details while shown, both against the right edge.
    if (!_metaCard->isHidden()) {
        const int w = std::min({320, room, _metaCard->sizeHint().width()});
        const int h = _metaCard->hasHeightForWidth() ? _metaCard->heightForWidth(w) : _metaCard->sizeHint().height();
        _metaCard->setGeometry(right - w, y, w, h);
        _metaCard->raise();
        y += h + 8;
    }
    if (!_info->isHidden()) {
        const int w = std::min(320, room);
        const int h = _info->hasHeightForWidth() ? _info->heightForWidth(w) : _info->sizeHint().height();
        _info->setGeometry(right - w, y, w, std::max(h, _info->minimumSizeHint().height()));
        _info->raise();
    }
    // The navigation buttons lie above everything else.
    _previous->raise();
    _next->raise();
}

namespace gallery_viewer {

Task<void> lookUpSize(QPointer<ChatGalleryViewer> viewer, QString url) {
    const std::optional<qint64> size = co_await fetchViewerImageSize(url);
    if (viewer) viewer->takeSize(url, size);
}

} // namespace gallery_viewer

void ChatGalleryViewer::takeSize(const QString &url, std::optional<qint64> size) {
    _sizing.remove(url);
    _sizes.insert(url, size);
    refreshDetails();
    emit sizeKnown(url);
}

void ChatGalleryViewer::refreshDetails() {
    if (_items.isEmpty()) {
        _metaCard->hide();
        _info->hide();
        _infoButton->setEnabled(false);
        layoutChrome();
        return;
    }
    const ChatGalleryViewerItem &item = _items[_index];
    const Message &message = item.message;
    const QString sender = viewerSenderLabel(message, _partnerName);
    const QString when = formatViewerTimestampLabel(message.timestamp());
    _metaTitle->setText(_metaTitle->fontMetrics().elidedText(sender, Qt::ElideRight, 292));
    _metaTime->setText(when);
    _metaCard->setVisible(!sender.trimmed().isEmpty() || !when.trimmed().isEmpty());
    // A gallery's pictures share their message: each keeps its own name when it has one.
    const QString fileName = item.media.fileName().trimmed().isEmpty()
                                 ? viewerFileName(message, item.media.normalizedPath())
                                 : item.media.fileName().trimmed();
    // The size: the medium's own when it gave one, else one lookup per URL once the details show.
    std::optional<qint64> bytes = item.media.sizeBytes();
    const QString url = _urls.value(_index);
    if (!bytes && !url.isEmpty()) {
        if (infoShown() && !_sizes.contains(url) && !_sizing.contains(url)) {
            _sizing.insert(url);
            QPointer<ChatGalleryViewer> self(this);
            auto sizing = gallery_viewer::lookUpSize(self, url); // a local picture answers at once
        }
        if (const auto known = _sizes.constFind(url); known != _sizes.constEnd()) bytes = *known;
    }
    const QStringList values{sender,
                             viewerReceiverLabel(message, _partnerName),
                             viewerDateLabel(message.timestamp()),
                             viewerDateLabel(message.deliveredAt()),
                             viewerDateLabel(message.readAt()),
                             fileName,
                             viewerSizeLabel(bytes)};
    for (qsizetype i = 0; i < _infoValues.size() && i < values.size(); ++i) _infoValues[i]->setText(values[i]);
    _infoButton->setEnabled(true);
    layoutChrome();
}

void ChatGalleryViewer::removeAt(int index) {
    if (index < 0 || index >= _items.size()) return;
    _items.removeAt(index);
    // Every per-page record is keyed by a page number that has shifted: start them again.
    ++_pages;
    _images.clear();
    _sourceSizes.clear();
    _wholeLoading.clear();
    _loading.clear();
    _failed.clear();
    _zooms.clear();
    _urls.clear();
    _fitted.clear();
    _fitting.clear();
    if (_items.isEmpty()) {
        close();
        return;
    }
    _index = std::min(_index, int(_items.size()) - 1);
    if (_strip) {
        _strip->clearImages();
        _strip->setCount(int(_items.size()));
        _strip->setVisible(_items.size() > 1);
    }
    refresh();
}

void ChatGalleryViewer::contextMenuEvent(QContextMenuEvent *event) {
    event->accept();
    if (_items.isEmpty() || tutorialMaskingActive()) return;
    if (_onContextMenu) {
        _onContextMenu(mapTo(window(), event->pos()));
        return;
    }
    ViewerContextMenu::open(this, imageMenuActions(_index), mapTo(window(), event->pos()));
}

namespace gallery_viewer {

// What a menu entry runs on the viewer, when it is still there.
std::function<void()> onViewer(QPointer<ChatGalleryViewer> viewer, std::function<void(ChatGalleryViewer &)> run) {
    return [viewer, run]() {
        if (viewer) run(*viewer);
    };
}

} // namespace gallery_viewer

QList<ViewerContextMenuAction> ChatGalleryViewer::imageMenuActions(int index) {
    using namespace gallery_viewer;
    if (index < 0 || index >= _items.size()) return {};
    QPointer<ChatGalleryViewer> self(this);
    // The entries act on the page they were opened for, unless the pages moved meanwhile.
    const quint64 pages = _pages;
    const auto atPage = [index, pages](std::function<void(ChatGalleryViewer &)> run) {
        return [index, pages, run](ChatGalleryViewer &v) {
            if (v._pages != pages || index >= v._items.size()) return;
            if (v._index != index) v.go(index - v._index);
            run(v);
        };
    };
    return {{QString::fromUtf8(_saving ? kSavingLabel : kSaveLabel), ViewerMenuIcon::download,
             _saving ? std::function<void()>() : onViewer(self, atPage([](ChatGalleryViewer &v) { v.saveCurrent(); })), false},
            {QString::fromUtf8(kCopyLabel), ViewerMenuIcon::copy, onViewer(self, atPage([](ChatGalleryViewer &v) { v.copyCurrent(); })),
             false},
            {QString::fromUtf8(kRemoveLabel), ViewerMenuIcon::remove,
             onViewer(self, [index, pages](ChatGalleryViewer &v) {
                 if (v._pages == pages) v.removeAt(index);
             }),
             true}};
}

QList<ViewerContextMenuAction> ChatGalleryViewer::optionsActions() {
    using namespace gallery_viewer;
    if (_items.isEmpty()) return {};
    QPointer<ChatGalleryViewer> self(this);
    const bool natural = atNaturalSize();
    return {{QStringLiteral("Zoom ") + zoomLabel(), ViewerMenuIcon::zoom, {}, false},
            {QStringLiteral("Zoom -"), ViewerMenuIcon::minus, onViewer(self, [](ChatGalleryViewer &v) { v.zoomBy(1 / kStep); }), false},
            {natural ? QStringLiteral("Ajuster a l'ecran") : QStringLiteral("Taille normale"),
             natural ? ViewerMenuIcon::fitScreen : ViewerMenuIcon::naturalSize,
             onViewer(self, [](ChatGalleryViewer &v) { v.toggleNaturalOrFit(); }), false},
            {QStringLiteral("Zoom +"), ViewerMenuIcon::plus, onViewer(self, [](ChatGalleryViewer &v) { v.zoomBy(kStep); }), false},
            {infoShown() ? QStringLiteral("Masquer les infos") : QStringLiteral("Infos"),
             infoShown() ? ViewerMenuIcon::hideInfo : ViewerMenuIcon::info, onViewer(self, [](ChatGalleryViewer &v) { v.toggleInfo(); }),
             false},
            {QString::fromUtf8(_saving ? kSavingLabel : kSaveLabel), ViewerMenuIcon::download,
             _saving ? std::function<void()>() : onViewer(self, [](ChatGalleryViewer &v) { v.saveCurrent(); }), false},
            {QString::fromUtf8(kCopyLabel), ViewerMenuIcon::copy, onViewer(self, [](ChatGalleryViewer &v) { v.copyCurrent(); }), false}};
}

void ChatGalleryViewer::toggleInfo() {
    if (_items.isEmpty()) return;
    _info->setVisible(_info->isHidden());
    _infoButton->setGlyph(_info->isHidden() ? ViewerMenuIcon::info : ViewerMenuIcon::hideInfo);
    _infoButton->setTip(_info->isHidden() ? QStringLiteral("Afficher les infos") : QStringLiteral("Masquer les infos"));
    refreshDetails();
}

bool ChatGalleryViewer::infoShown() const { return _info && !_info->isHidden(); }

// A wrapped caption gets the height of its lines at the width it is given (a centred label
// would otherwise keep the height of one line).
void ChatGalleryViewer::layoutCaption() {
    if (_caption->isHidden()) return;
    _caption->ensurePolished();
    const int widest = std::max(120, std::min(560, width() - 2 * 90));
    const QMargins margins = _caption->contentsMargins();
    const int natural = _caption->fontMetrics().horizontalAdvance(_caption->text()) + 2 * 14 + 2 + margins.left() +
                        margins.right();
    const int w = std::min(widest, natural);
    _caption->setFixedWidth(w);
    _caption->setFixedHeight(_caption->heightForWidth(w));
}

void ChatGalleryViewer::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const ViewerChromePalette look = gallery_viewer::paletteOf(this);
    // The chat behind, blurred, under the overlay's tint. Whole-window draws and the translucent
    // tint go in bands: one piece would be handed to the raster engine's worker threads, which
    // the UI thread then waits for.
    const QRectF whole(rect());
    if (!_backdrop.isNull()) paintInRasterBands(p, whole, [&]() { p.drawImage(rect(), _backdrop); });
    paintInRasterBands(p, whole, [&]() { p.fillRect(rect(), look.overlay); });
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // While a move runs, the page left slides out as the new one slides in.
    const double shift = _slideFrom >= 0 ? (1 - _slide) * width() * _slideDirection : 0;
    if (_slideFrom >= 0 && _images.contains(_slideFrom))
        drawPage(p, _slideFrom, imageRectOf(_slideFrom).translated(shift - width() * _slideDirection, 0));
    if (const auto found = _images.constFind(_index); found != _images.constEnd() && !found->isNull()) {
        drawPage(p, _index, imageRect().translated(shift, 0));
        return;
    }
    p.translate(shift, 0);
    p.setPen(look.secondaryText);
    QFont font = p.font();
    font.setPixelSize(15);
    p.setFont(font);
    if (!_items.isEmpty() && !_failed.contains(_index)) {
        // Still on its way: a spinner in the muted colour.
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(look.muted, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(QRectF(QRectF(rect()).center() - QPointF(18, 18), QSizeF(36, 36)), -_turn, 270 * 16);
        return;
    }
    p.drawText(rect(), Qt::AlignCenter, _items.isEmpty() ? QStringLiteral("Aucune image a afficher.") : QStringLiteral("Image indisponible"));
}

bool ChatGalleryViewer::needsCopy(int index, const QRectF &target) const {
    const auto found = _images.constFind(index);
    if (found == _images.constEnd() || found->isNull()) return false;
    const QSize want = (target.size() * devicePixelRatioF()).toSize();
    return !want.isEmpty() && found->width() > want.width() * 1.25;
}

bool ChatGalleryViewer::pictureReady(int index) const {
    if (!_images.contains(index)) return false;
    const QRectF target = imageRectOf(index);
    if (!needsCopy(index, target)) return true;
    const auto copy = _fitted.constFind(index);
    return copy != _fitted.constEnd() && copy->size == (target.size() * devicePixelRatioF()).toSize();
}

void ChatGalleryViewer::drawPage(QPainter &p, int index, const QRectF &target) {
    const QImage &full = _images[index];
    if (full.isNull() || target.isEmpty()) return;
    // The bands cover only what shows: a zoomed page reaches far beyond the window.
    const QRectF shown = target.intersected(QRectF(rect()));
    if (!needsCopy(index, target)) {
        // Near its own size or zoomed in: only the pixels in view are drawn.
        paintInRasterBands(p, shown, [&]() { p.drawImage(target, full); });
        return;
    }
    const QSize want = (target.size() * devicePixelRatioF()).toSize();
    const auto copy = _fitted.constFind(index);
    if (copy != _fitted.constEnd() && copy->size == want) {
        paintInRasterBands(p, shown, [&]() { p.drawImage(target, copy->image); });
        return;
    }
    requestScaled(index, want);
    if (copy != _fitted.constEnd()) {
        // The copy of a former size (before a zoom step or a resize) until the new one is back.
        paintInRasterBands(p, shown, [&]() { p.drawImage(target, copy->image); });
        return;
    }
    // Its first copy is on its way: the page's spinner a moment longer.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(gallery_viewer::paletteOf(this).muted, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(target.center() - QPointF(18, 18), QSizeF(36, 36)), -_turn, 270 * 16);
    p.restore();
}

void ChatGalleryViewer::requestScaled(int index, QSize size) {
    if (const auto asked = _fitting.constFind(index); asked != _fitting.constEnd() && *asked == size) return; // on its way
    const auto found = _images.constFind(index);
    if (found == _images.constEnd() || size.isEmpty()) return;
    _fitting.insert(index, size);
    QPointer<ChatGalleryViewer> self(this);
    const QImage source = *found;
    const quint64 pages = _pages;
    // Decoding comes first: the copy waits for the viewer's worker.
    chatGalleryViewerWorker()->start([self, source, index, size, pages]() {
        QImage scaled = source.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, scaled = std::move(scaled), index, size, pages]() {
            if (!self || self->_pages != pages || self->_fitting.value(index) != size) return;
            self->_fitting.remove(index);
            self->_fitted.insert(index, Scaled{size, scaled});
            self->update();
            emit self->copyReady(index);
        }, Qt::QueuedConnection);
    });
}

void ChatGalleryViewer::keyPressEvent(QKeyEvent *event) {
    // Holding a key moves or zooms one step only.
    if (event->isAutoRepeat()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Left: go(-1); return;
    case Qt::Key_Right: go(1); return;
    case Qt::Key_Up:
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomBy(gallery_viewer::kStep); return;
    case Qt::Key_Down:
    case Qt::Key_Minus: zoomBy(1 / gallery_viewer::kStep); return;
    case Qt::Key_0: toggleNaturalOrFit(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void ChatGalleryViewer::wheelEvent(QWheelEvent *event) {
    // Each scroll event is one step: the wheel pushed away enlarges by 1.1, pulled back shrinks by 0.9.
    const int dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (dy != 0) zoomBy(dy > 0 ? 1.1 : 0.9);
    event->accept();
}

void ChatGalleryViewer::mousePressEvent(QMouseEvent *event) {
    _doubleClickPressed = false;
    QWidget::mousePressEvent(event);
}

void ChatGalleryViewer::mouseDoubleClickEvent(QMouseEvent *event) {
    // A thumbnail double-clicked: its first click opened the viewer, and this second press falls
    // on it. It closes nothing (a click beside an open viewer has closed it already).
    _doubleClickPressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ChatGalleryViewer::mouseReleaseEvent(QMouseEvent *event) {
    // A click beside the picture, or in a side strip even over the picture, closes.
    if (event->button() != Qt::LeftButton) return;
    if (std::exchange(_doubleClickPressed, false)) return;
    const QPointF at = event->position();
    const double side = sideDismissWidth();
    if (!imageRect().contains(at) || at.x() < side || at.x() >= width() - side) close();
}

void ChatGalleryViewer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // 16 px from their edges, their top at 45 % of the height, above everything else.
    const int top = int(std::round(height() * 0.45));
    _previous->move(16, top);
    _next->move(width() - 16 - _next->width(), top);
    _previous->raise();
    _next->raise();
    if (_backdropShot > 0) captureBackdrop(); // the window under it changed size too
    refresh();
}



} // namespace kavelin::message
