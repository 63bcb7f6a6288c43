#pragma once

#include "theme/kavelin_theme_tokens.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace kavelin::theme {

// Renders a widget or a whole screen at a given size and look, without showing a window
// (QT_QPA_PLATFORM=offscreen), for tests and for anyone checking how a screen looks.
namespace offscreen_render {

// Wraps `widget` (taken over) in a themed frame of `size`, finishes every animation and grabs it.
// `decorate` runs once the frame is shown (to open overlays over the screen, for example).
using Decorate = std::function<void(QWidget *window)>;
QImage render(QWidget *widget, const QSize &size, KavelinThemeMode mode, double devicePixelRatio = 1.0,
              Decorate decorate = {});
// The same, written as PNG; false when the file cannot be written.
bool renderToPng(QWidget *widget, const QSize &size, KavelinThemeMode mode, const QString &path,
                 Decorate decorate = {});

} // namespace offscreen_render

} // namespace kavelin::theme
