#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace kavelin::mature_workspace {

// The notices' 19 px information mark: in `color`, or without one in the notice palette's
// foreground of the look in force when it is painted.
class KavelinMatureNoticeIcon final : public QWidget {
public:
    explicit KavelinMatureNoticeIcon(std::optional<QColor> color = std::nullopt, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<QColor> _color;
};

} // namespace kavelin::mature_workspace
