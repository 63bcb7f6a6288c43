#pragma once

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;
class QPushButton;

namespace kavelin::message {

class BubbleImageLoader;

inline constexpr double formReferenceMinZoom = 0.1;
inline constexpr double formReferenceMaxZoom = 8.0;

// The pan-and-zoom transform that shows an image of logical size `image` at `zoom` (clamped to
// 10 … 800 %) in an area of `area`: centred horizontally (also when wider), centred vertically
// when it fits, else its bottom edge on the area's bottom edge. None before there is an image and
// an area of positive size.
std::optional<QTransform> formReferenceZoomTransform(QSizeF image, QSizeF area, double zoom);
// The zoom at which the whole image fits the area.
double formReferenceFitZoom(QSizeF image, QSizeF area);

class FormReferenceImageArea;

// The full-size confirmation screenshot inside the person-detection window: a toolbar (zoom
// out, the percentage that returns to 100 %, zoom in, fit) over an area where it pans and zooms.
// Loads its URL (a data URL without any network access) and reloads when given another one.
class FormReferenceImageStage final : public QWidget {
    Q_OBJECT
public:
    explicit FormReferenceImageStage(std::optional<QString> imageUrl = std::nullopt, QWidget *parent = nullptr);
    ~FormReferenceImageStage() override;

    // None: still resolving (the loading text); the empty text: unavailable.
    void setImageUrl(const std::optional<QString> &imageUrl);
    const std::optional<QString> &imageUrl() const { return _imageUrl; }

    bool hasImage() const { return !_image.isNull(); }
    bool failed() const { return _failed; }
    double zoom() const { return _zoom; }
    QTransform transform() const { return _transform; }
    QSizeF viewportSize() const;
    // What the area shows instead of the image (empty while the image is shown).
    QString areaText() const;

    void setZoom(double value);
    void fit();

signals:
    // After every load's end (an image or a failure).
    void loadFinished();

private:
    friend class FormReferenceImageArea;
    void load();
    void interacted(const QTransform &transform);
    void refreshToolbar();

    std::optional<QString> _imageUrl;
    QImage _image;
    bool _failed = false;
    double _zoom = 1;
    QTransform _transform;
    bool _zoomPending = false;
    QPointer<BubbleImageLoader> _loader;
    FormReferenceImageArea *_area;
    QToolButton *_zoomOut;
    QPushButton *_percent;
    QToolButton *_zoomIn;
    QPushButton *_fit;
};

} // namespace kavelin::message
