#pragma once

#include "theme/kavelin_theme.h"

#include <QAbstractButton>

namespace kavelin::widgets {

using namespace kavelin::theme;

// Colours of the switcher's compact tonal button.
struct KavelinThemeSwitcherStyle {
    QColor foreground;
    QColor background;
    QColor overlayHovered; // foreground at 8 %
    QColor overlayPressed; // foreground at 12 % (also focused)
};
KavelinThemeSwitcherStyle kavelinThemeSwitcherStyle(const KavelinColorScheme &scheme, bool enabled);

// The one button of the top bars that cycles the look; disabled outside a theme scope.
class KavelinThemeSwitcher final : public QAbstractButton {
    Q_OBJECT
public:
    explicit KavelinThemeSwitcher(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void bindToScope();
    void refresh();
    bool _bound = false;
};

} // namespace kavelin::widgets
