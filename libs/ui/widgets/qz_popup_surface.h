#pragma once

#include "theme/kavelin_theme.h"

#include <QImage>
#include <QMargins>
#include <QWidget>
#include <optional>

namespace kavelin::widgets {

using namespace kavelin::theme;

// The design system's popup surface: a rounded, translucent box over a blurred snapshot of
// what lies below it, with a soft shadow; its content gets the popup theme of its colour.
// The widget's margins leave room for the shadow; the surface itself sits inside them.
class QzPopupSurface final : public QWidget {
    Q_OBJECT
public:
    explicit QzPopupSurface(QWidget *child = nullptr, QWidget *parent = nullptr);

    void setChild(QWidget *child);
    QWidget *child() const { return _child; }
    void setPadding(QMargins padding);
    void setMaxWidth(std::optional<int> width);
    void setMaxHeight(std::optional<int> height);
    void setRadius(int radius);
    void setBlurSigma(double sigma);
    double blurSigma() const { return _blurSigma; }
    // The colour given to the surface, none when it takes the popup's own.
    std::optional<QColor> surfaceColor() const { return _surface; }
    void setSurfaceColor(std::optional<QColor> color);
    void setBorderColor(std::optional<QColor> color);
    void setShadowColor(std::optional<QColor> color);

    // The surface colour a popup uses at `widget`.
    static QColor resolveSurfaceColor(const QWidget *widget, std::optional<QColor> surfaceColor = std::nullopt);
    // The theme for content drawn on a surface of `color`.
    static KavelinTheme themeOf(const QWidget *widget, const QColor &color);
    static bool isLightSurface(const QColor &color);

    // Room kept around the surface for the shadow (blur 26, offset 0, 14).
    static QMargins shadowMargins();
    QSize sizeHint() const override;
    // Takes a new snapshot of what lies below (after the surface moved over other content).
    void refreshBackdrop();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void applyContentTheme();
    void layoutChild();
    QRect surfaceRect() const;

    QWidget *_child = nullptr;
    QMargins _padding{12, 12, 12, 12};
    std::optional<int> _maxWidth;
    std::optional<int> _maxHeight;
    int _radius = 18;
    double _blurSigma = 12;
    std::optional<QColor> _surface;
    std::optional<QColor> _border;
    std::optional<QColor> _shadow;
    QImage _backdrop;
    QImage _shadowCache;
    QSize _shadowCacheSize;
    bool _backdropPending = true;
};

} // namespace kavelin::widgets
