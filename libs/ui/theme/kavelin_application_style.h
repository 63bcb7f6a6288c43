#pragma once

#include <QProxyStyle>

namespace kavelin::theme {

// The application's style: Fusion (which follows the palette everywhere, whatever the desktop's
// own style) with the looks' own standard controls, drawn from the palette each themed root
// gives its widgets: flat rounded push buttons and chips, check boxes and radio buttons, slim
// scroll bars without arrow buttons, tooltips, and the lists of combo boxes and menus on the look's
// raised surface within a border (on the page's own colour they read as see-through). Controls
// that paint themselves are untouched.
class KavelinApplicationStyle final : public QProxyStyle {
    Q_OBJECT
public:
    KavelinApplicationStyle();

    // Gives the application this style, once; later calls do nothing.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &point,
                                     const QWidget *widget = nullptr) const override;
};

} // namespace kavelin::theme
