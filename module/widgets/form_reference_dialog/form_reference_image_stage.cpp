/*
 * Shows one image in an area that pans and zooms, under a toolbar. load() resets the state and
 * starts a loader; the answer fills _image or sets _failed, and the first zoom to 100 % waits
 * until the area has a size. The area paints from the stage's private state and sends drags and
 * wheel turns to interacted(), while the buttons lead to setZoom(), which repositions the image.
 * Both store _transform, which maps logical image units to area coordinates, derive _zoom from it
 * and end in refreshToolbar(), which also repaints.
 */
#include "form_reference_dialog/form_reference_image_stage.h"

#include "form_reference_dialog/form_reference_icons.h"
#include "bubbles/bubble_image_loader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace {

constexpr double boundaryMargin = 2000; // how far the image may be pushed past the area
const QString unavailableText = QStringLiteral("Image originale indisponible. Utilisez « Relire l’image ».");
const QString loadingText = QStringLiteral("Chargement de l’image originale…");

// The longer of the two transformed unit axes; for the uniform transforms built here that is
// simply the zoom.
double largestScale(const QTransform &t) {
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

// Keeps the viewport inside the image's box grown by the boundary margin.
QTransform bounded(const QTransform &t, QSizeF image, QSizeF area) {
    const double z = largestScale(t);
    const double w = image.width() * z;
    const double h = image.height() * z;
    // An image 1000 wide at zoom 1 in an area 800 wide may have dx from 800 - 2000 - 1000 = -2200
    // up to 2000. The inner min keeps the lower bound from passing the upper one in a very large
    // area, which std::clamp does not allow.
    const double dx = std::clamp(t.dx(), std::min(area.width() - boundaryMargin - w, boundaryMargin), boundaryMargin);
    const double dy = std::clamp(t.dy(), std::min(area.height() - boundaryMargin - h, boundaryMargin), boundaryMargin);
    return QTransform(t.m11(), t.m12(), t.m21(), t.m22(), dx, dy);
}

} // namespace

std::optional<QTransform> formReferenceZoomTransform(QSizeF image, QSizeF area, double zoom) {
    if (image.width() <= 0 || image.height() <= 0 || area.width() <= 0 || area.height() <= 0) return std::nullopt;
    const double z = std::clamp(zoom, formReferenceMinZoom, formReferenceMaxZoom);
    const double x = (area.width() - image.width() * z) / 2;
    const double scaledHeight = image.height() * z;
    // An image of 1000 by 3000 at zoom 1 in an area of 800 by 600 gets x = -100, cutting both
    // sides equally, and y = 600 - 3000 = -2400, showing its bottom.
    const double y = scaledHeight <= area.height() ? (area.height() - scaledHeight) / 2 : area.height() - scaledHeight;
    return QTransform(z, 0, 0, z, x, y);
}

double formReferenceFitZoom(QSizeF image, QSizeF area) {
    if (image.width() <= 0 || image.height() <= 0) return 1;
    // The tighter side decides: 1000 by 3000 in 800 by 600 gives min(0.8, 0.2) = 0.2. The zoom
    // limits are not applied here but on the way through setZoom(), so a result of 0.05 is shown
    // at 0.1.
    return std::min(area.width() / image.width(), area.height() / image.height());
}

// The area of the stage: the image under its transform, dragged to pan, the wheel to zoom.
class FormReferenceImageArea final : public QWidget {
public:
    explicit FormReferenceImageArea(FormReferenceImageStage *stage) : QWidget(stage), _stage(stage) {
        setObjectName(QStringLiteral("kavelin.form_reference.image_area"));
        setMinimumHeight(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setClipRect(rect());
        const QString text = _stage->areaText();
        if (!text.isEmpty()) {
            p.setPen(Qt::white);
            p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap, text);
            return;
        }
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(_stage->_transform);
        const QImage &image = _stage->_image;
        // Drawn at its logical size, pixels divided by the device pixel ratio. setZoom() and
        // interacted() compute with the same size; if they differed, centring and bounds would be
        // off.
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()), image);
    }
    // Covers the case where the timer in load() fired while the area had no size. _zoomPending
    // lets only one of the two set the first zoom, and later resizes leave the transform as it is.
    void resizeEvent(QResizeEvent *) override {
        // The first load zooms once the area has its size.
        if (_stage->_zoomPending && _stage->hasImage() && width() > 0 && height() > 0) {
            _stage->_zoomPending = false;
            _stage->setZoom(1);
        }
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (!_stage->hasImage() || event->button() != Qt::LeftButton) return;
        _dragFrom = event->position();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!_dragFrom) return;
        const QPointF delta = event->position() - *_dragFrom;
        // Each move is already added to _transform, so the next one is measured from here and not
        // from the press.
        _dragFrom = event->position();
        QTransform t = _stage->_transform;
        // Only the translation changes. It is in area coordinates, so within the bounds the image
        // follows the pointer one to one at any zoom.
        t.setMatrix(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.dx() + delta.x(), t.dy() + delta.y(), t.m33());
        _stage->interacted(t);
    }
    void mouseReleaseEvent(QMouseEvent *) override { _dragFrom.reset(); }
    void wheelEvent(QWheelEvent *event) override {
        if (!_stage->hasImage()) return;
        // A usual wheel notch is 120 units. Finer devices send less: 60 gives half a step, a
        // factor of 1.1 to the power 0.5.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps == 0) return;
        const QTransform &t = _stage->_transform;
        const double from = largestScale(t);
        // Clamped before the offsets are worked out: at a limit the new scale equals the old one
        // and the image stays put instead of drifting.
        const double to = std::clamp(from * std::pow(1.1, steps), formReferenceMinZoom, formReferenceMaxZoom);
        // Zoom around the pointer: the image point under it stays under it.
        const QPointF pointer = event->position();
        const QPointF imagePoint = t.inverted().map(pointer);
        // With the pointer at x 400, dx 100 and zoom 1, the image point is 300. One notch gives
        // zoom 1.1 and dx = 400 - 330 = 70, and 300 * 1.1 + 70 is 400 again.
        const QTransform next(to, 0, 0, to, pointer.x() - imagePoint.x() * to, pointer.y() - imagePoint.y() * to);
        _stage->interacted(next);
        event->accept();
    }

private:
    FormReferenceImageStage *_stage;
    std::optional<QPointF> _dragFrom;
};

FormReferenceImageStage::FormReferenceImageStage(std::optional<QString> imageUrl, QWidget *parent)
    : QWidget(parent), _imageUrl(std::move(imageUrl)) {
    setObjectName(QStringLiteral("kavelin.form_reference.image_stage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toolbar = new QWidget(this);
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Image originale"), toolbar);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(titlePalette);
    row->addWidget(title);
    row->addStretch(1);
    const auto toolButton = [&](FormReferenceGlyph glyph, const QString &tip, const QString &name) {
        auto *button = new QToolButton(toolbar);
        button->setObjectName(name);
        button->setIcon(formReferenceIcon(glyph, Qt::white));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        return button;
    };
    _zoomOut = toolButton(FormReferenceGlyph::zoomOut, QStringLiteral("Réduire le zoom"), QStringLiteral("kavelin.form_reference.zoom_out"));
    _percent = new QPushButton(QStringLiteral("100 %"), toolbar);
    _percent->setObjectName(QStringLiteral("kavelin.form_reference.zoom_reset"));
    _percent->setFlat(true);
    _zoomIn = toolButton(FormReferenceGlyph::zoomIn, QStringLiteral("Agrandir le zoom"), QStringLiteral("kavelin.form_reference.zoom_in"));
    _fit = new QPushButton(formReferenceIcon(FormReferenceGlyph::fit, Qt::white), QStringLiteral("Ajuster"), toolbar);
    _fit->setObjectName(QStringLiteral("kavelin.form_reference.fit"));
    _fit->setFlat(true);
    for (QWidget *button : std::initializer_list<QWidget *>{_percent, _fit}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Qt::white);
        // 97 of 255 is about 38 %, the same fade as the disabled icons.
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 97));
        button->setPalette(palette);
    }
    row->addWidget(_zoomOut);
    row->addWidget(_percent);
    row->addWidget(_zoomIn);
    row->addWidget(_fit);
    column->addWidget(toolbar);
    _area = new FormReferenceImageArea(this);
    _area->setAccessibleName(QStringLiteral("Image originale de la confirmation"));
    column->addWidget(_area, 1);

    connect(_zoomOut, &QToolButton::clicked, this, [this]() { setZoom(_zoom / 1.25); });
    connect(_percent, &QPushButton::clicked, this, [this]() { setZoom(1); });
    connect(_zoomIn, &QToolButton::clicked, this, [this]() { setZoom(_zoom * 1.25); });
    connect(_fit, &QPushButton::clicked, this, [this]() { fit(); });
    // Has to come last: load() calls refreshToolbar(), which uses the four buttons and _area.
    load();
}

FormReferenceImageStage::~FormReferenceImageStage() {
    if (_loader) _loader->cancel();
}

QSizeF FormReferenceImageStage::viewportSize() const {
    return QSizeF(_area->size());
}

QString FormReferenceImageStage::areaText() const {
    // Tested before the image, which is null after a failed load as well.
    if (_failed) return unavailableText;
    if (_image.isNull()) return loadingText;
    return QString();
}

void FormReferenceImageStage::setImageUrl(const std::optional<QString> &imageUrl) {
    // An unchanged URL keeps the image, zoom and pan, so it can be passed on every update. It also
    // means that setting a failed URL again does not retry it.
    if (imageUrl == _imageUrl) return;
    _imageUrl = imageUrl;
    load();
}

// Starts from a blank state whatever came before. No URL just waits, without loadFinished(); an
// empty one fails at once; any other gets a fresh loader.
void FormReferenceImageStage::load() {
    if (_loader) {
        _loader->cancel();
        _loader->deleteLater(); // its late answer goes nowhere
    }
    _image = QImage();
    _failed = false;
    _zoomPending = false;
    _transform = QTransform();
    _zoom = 1;
    if (!_imageUrl) {
        refreshToolbar();
        return;
    }
    if (_imageUrl->isEmpty()) {
        _failed = true;
        refreshToolbar();
        emit loadFinished();
        return;
    }
    // A data URL is decoded in memory; anything else goes through the media rule of the bubbles
    // (https, or http to the approved origin on loopback).
    auto *loader = new BubbleImageLoader(this);
    // Stored before the load starts, since both handlers ignore a loader that is not the current
    // one.
    _loader = loader;
    connect(loader, &BubbleImageLoader::loaded, this, [this, loader](const QImage &image) {
        if (_loader != loader) return;
        _image = image;
        _failed = false;
        _zoomPending = true;
        // After the next layout, when still shown: 100 %.
        QTimer::singleShot(0, this, [this]() {
            if (!_zoomPending || !hasImage()) return;
            if (_area->width() <= 0 || _area->height() <= 0) return; // the area's first size does it
            _zoomPending = false;
            setZoom(1);
        });
        refreshToolbar();
        emit loadFinished();
    });
    connect(loader, &BubbleImageLoader::failed, this, [this, loader]() {
        if (_loader != loader) return;
        _failed = true;
        refreshToolbar();
        emit loadFinished();
    });
    loader->load(*_imageUrl, {}, QSize());
    refreshToolbar();
}

// Rebuilds the transform from the zoom alone, so earlier panning is lost.
void FormReferenceImageStage::setZoom(double value) {
    if (_image.isNull()) return;
    const QSizeF image = QSizeF(_image.size()) / _image.devicePixelRatio();
    const std::optional<QTransform> t = formReferenceZoomTransform(image, viewportSize(), value);
    if (!t) return;
    _transform = *t;
    // Read back from the transform because the value may have been clamped: 8.0 * 1.25 = 10 is
    // kept as 8.
    _zoom = t->m11();
    refreshToolbar();
}

void FormReferenceImageStage::fit() {
    if (_image.isNull()) return;
    const QSizeF image = QSizeF(_image.size()) / _image.devicePixelRatio();
    if (viewportSize().isEmpty()) return;
    setZoom(formReferenceFitZoom(image, viewportSize()));
}

// Bounds the position only. The scale is taken as given, so the caller must keep it within the
// limits, as the wheel handler does.
void FormReferenceImageStage::interacted(const QTransform &transform) {
    if (_image.isNull()) return;
    const QSizeF image = QSizeF(_image.size()) / _image.devicePixelRatio();
    _transform = bounded(transform, image, viewportSize());
    _zoom = largestScale(_transform);
    refreshToolbar();
}

void FormReferenceImageStage::refreshToolbar() {
    const bool loaded = !_image.isNull();
    for (QWidget *button : std::initializer_list<QWidget *>{_zoomOut, _percent, _zoomIn, _fit}) button->setEnabled(loaded);
    // Rounded for display only: two steps in from 100 % give 1.5625, shown as 156 %, while _zoom
    // keeps the exact value.
    _percent->setText(QString::number(qRound(_zoom * 100)) + QStringLiteral(" %"));
    // Assigning _image or _transform does not repaint by itself, so a change to either has to end
    // here.
    _area->update();
}

} // namespace kavelin::message
