#pragma once

#include "runtime/clock/clock.h"

#include <QColor>
#include <QMargins>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// One transient message: its content (a text, or a widget built when it shows), an action,
// a close icon and how long it stays.
struct SnackBar {
    QString key;
    QString text;
    std::function<QWidget *()> content; // wins over text when set
    std::optional<QColor> backgroundColor;
    std::optional<QMargins> padding;
    QString actionLabel;
    std::function<void()> onAction;
    bool showCloseIcon = false;
    std::optional<QColor> closeIconColor;
    qint64 durationMicros = seconds(4);
    bool persist = false; // stays until closed or its action runs
    std::optional<int> radius;
    std::optional<QMargins> margin; // distance to the page area's edges; bottom counts from its bottom
    bool horizontalDismiss = true;
    Clock *clock = nullptr; // times the display; none: the root's
};

} // namespace kavelin::message
