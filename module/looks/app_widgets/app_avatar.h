#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

namespace kavelin::widgets {

// A round avatar: the photo when one is set (an image handed in by the caller's image loader),
// else its initials on a background colour; an optional ring around it.
class HighQualityAvatar final : public QWidget {
    Q_OBJECT
public:
    HighQualityAvatar(double radius, const QString &initials, const QColor &background, const QColor &foreground,
                      QWidget *parent = nullptr);
    void setImageUrl(const QString &url); // normalised onto the API origin; empty counts as none
    QString imageUrl() const { return _imageUrl; }
    // The loaded photo; a null image (failed load) shows the fallback.
    void setImage(const QImage &image);
    void setRing(std::optional<QColor> color, double width);
    QString shownInitials() const; // the first two user-perceived characters of the trimmed initials
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _radius;
    QString _initials;
    QColor _background;
    QColor _foreground;
    QString _imageUrl;
    QImage _image;
    std::optional<QColor> _ringColor;
    double _ringWidth = 0;
};

// The avatar of a person from a name: initials and colour from the display-name rules.
class AppAvatar final : public QWidget {
    Q_OBJECT
public:
    AppAvatar(double size, const QString &name, const QString &fallback = {}, const QString &photoUrl = {},
              std::optional<QColor> background = std::nullopt, std::optional<QColor> foreground = std::nullopt,
              QWidget *parent = nullptr);
    HighQualityAvatar *avatar() const { return _avatar; }
    QString colorKey() const { return _colorKey; }

private:
    HighQualityAvatar *_avatar;
    QString _colorKey;
};

// A country's flag, 22 × 15 rounded 2; the code on a grey box when there is no image.
class AppFlag final : public QWidget {
    Q_OBJECT
public:
    explicit AppFlag(const QString &isoCode, QWidget *parent = nullptr);
    QString code() const { return _code; }
    std::optional<QString> imageUrl() const { return _url; }
    void setImage(const QImage &image);
    QSize sizeHint() const override { return {22, 15}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _code;
    std::optional<QString> _url;
    QImage _image;
};

} // namespace kavelin::widgets
