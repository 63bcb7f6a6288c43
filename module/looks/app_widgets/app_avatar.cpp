/*
 * Paints round avatars and small flags, each with a drawn fallback for when no image is there. The
 * widgets only keep the image address; the caller loads the picture and hands it over through
 * setImage, which triggers a repaint. AppAvatar paints nothing itself: it derives initials and a
 * colour from a name and wraps a HighQualityAvatar.
 */
#include "app_widgets/app_avatar.h"

#include "theme/kavelin_theme_scope.h"
#include "text_rules/display_name_rules.h"
#include "app_widgets/app_asset_storage.h"
#include "app_widgets/avatar_color.h"
#include "widgets/qz_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

namespace kavelin::widgets {

using namespace kavelin::theme;
using namespace kavelin::utils;

HighQualityAvatar::HighQualityAvatar(double radius, const QString &initials, const QColor &background,
                                     const QColor &foreground, QWidget *parent)
    : QWidget(parent), _radius(radius), _initials(initials), _background(background), _foreground(foreground) {
    setFixedSize(sizeHint());
}

void HighQualityAvatar::setImageUrl(const QString &url) {
    _imageUrl = AppAssetStorage::normalizeSupabaseStorageUrl(url);
    update();
}

void HighQualityAvatar::setImage(const QImage &image) {
    _image = image;
    update();
}

// The ring lies outside the circle, so the widget has to be resized: radius 20 with a ring of 2
// needs 44 pixels instead of 40. A width of zero or below means no ring, and a missing colour
// becomes the theme's surface colour when painting.
void HighQualityAvatar::setRing(std::optional<QColor> color, double width) {
    _ringColor = color;
    _ringWidth = std::max(0.0, width);
    setFixedSize(sizeHint());
    update();
}

// Cuts at grapheme boundaries, so a letter with a combining accent is not split. For "A" the first
// boundary is 1 and the second search returns -1, which leaves one character; an empty text gives
// an empty result.
QString HighQualityAvatar::shownInitials() const {
    const QString trimmed = _initials.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int end = 0;
    for (int i = 0; i < 2 && finder.toNextBoundary() != -1; ++i) end = int(finder.position());
    return trimmed.left(end);
}

QSize HighQualityAvatar::sizeHint() const {
    // Rounded up so that a fractional radius is not cut off: 11.3 gives 22.6, hence 23.
    const int side = int(std::ceil(2 * _radius + (_ringWidth > 0 ? 2 * _ringWidth : 0)));
    return {side, side};
}

void HighQualityAvatar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double inset = _ringWidth > 0 ? _ringWidth : 0;
    // The ring is a full disc under everything else; the circle painted over its middle leaves
    // only the band visible.
    if (_ringWidth > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(_ringColor.value_or(kavelinThemeOf(this).scheme.surface));
        p.drawEllipse(QRectF(rect()));
    }
    const QRectF circle(inset, inset, 2 * _radius, 2 * _radius);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    if (!_image.isNull()) {
        // Covering: the image fills the circle, cropped to keep its proportions.
        const QSizeF scaled = QSizeF(_image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        // A 200 × 100 photo in a circle 40 wide scales to 80 × 40, and the clip drops 20 on each
        // side.
        p.drawImage(QRectF(circle.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), _image);
        return;
    }
    p.fillPath(clip, _background);
    const QString shown = shownInitials();
    if (shown.isEmpty()) {
        // Without initials a person icon fills a centred square whose side equals the radius.
        qz_icons::paintPerson(p, QRectF(circle.center() - QPointF(_radius / 2, _radius / 2), QSizeF(_radius, _radius)),
                             _foreground);
        return;
    }
    QFont font = kavelinThemeOf(this).font(KavelinTextRole::labelLarge, 700);
    // Qt refuses a pixel size of zero or less, so a tiny radius still gets 1.
    font.setPixelSize(std::max(1, int(std::lround(_radius))));
    p.setFont(font);
    p.setPen(_foreground);
    p.drawText(circle, Qt::AlignCenter, shown);
}

// The size is passed on as the radius, so 20 makes an avatar 40 pixels wide.
AppAvatar::AppAvatar(double size, const QString &name, const QString &fallback, const QString &photoUrl,
                     std::optional<QColor> background, std::optional<QColor> foreground, QWidget *parent)
    : QWidget(parent) {
    const QString cleaned = stripTitlePrefix(name.trimmed());
    const QString initials = avatarInitials(cleaned, QString(), QString(), fallback);
    // The colour key is the cleaned name, else the trimmed fallback, else "QZ", so it is not empty
    // even for a nameless person. Explicit colours take precedence over the derived ones.
    _colorKey = !cleaned.isEmpty() ? cleaned : (!fallback.trimmed().isEmpty() ? fallback.trimmed() : QStringLiteral("QZ"));
    _avatar = new HighQualityAvatar(size, initials, background.value_or(avatarColorFor(_colorKey)),
                                    foreground.value_or(QColor(Qt::white)), this);
    _avatar->setImageUrl(photoUrl);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_avatar);
}

// The address is built from _code, which must therefore stay declared before _url in the class.
AppFlag::AppFlag(const QString &isoCode, QWidget *parent)
    : QWidget(parent), _code(isoCode.trimmed().toUpper()), _url(AppAssetStorage::flagUrlForIso(_code)) {
    setFixedSize(22, 15);
}

void AppFlag::setImage(const QImage &image) {
    _image = image;
    update();
}

void AppFlag::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 2, 2);
    p.setClipPath(clip);
    // A code that is not two characters long has no address, so even a supplied image is not
    // drawn.
    if (_url && !_image.isNull()) {
        const QSizeF scaled = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF(rect().center()) - QPointF(scaled.width() / 2, scaled.height() / 2), scaled), _image);
        return;
    }
    p.fillPath(clip, colors::withOpacity(Qt::black, 0.12));
    // Such a code leaves the grey box blank, as longer text would not fit the short label meant
    // for it.
    if (_code.size() != 2) return;
    QFont font = kavelinThemeOf(this).font(KavelinTextRole::labelSmall, 800);
    font.setPixelSize(7);
    p.setFont(font);
    p.setPen(kavelinThemeOf(this).scheme.onSurface);
    p.drawText(rect(), Qt::AlignCenter, _code);
}

} // namespace kavelin::widgets
