/*
 * Supplies a height to widgets below a root and turns it into a line count for a text field. One
 * viewport object per root is found by name; it holds a fixed height from install, or one that
 * installTracking keeps current by filtering the root's resizes and the area widget's moves.
 * maxLines takes the nearest viewport's height, or a window-based fallback, and hands it with the
 * text scale to maxLinesFor.
 */
#include "composer/chat_composer_viewport.h"

#include "composer/composer_icon_button.h"
#include "ui/text_scale.h"

#include <QEvent>
#include <QPoint>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::ui;

namespace composer_viewport {
const char *const kViewportName = "kavelin_chat_composer_viewport";
} // namespace composer_viewport

ChatComposerViewport::ChatComposerViewport(QWidget *root, double height) : QObject(root), _root(root), _height(height) {
    setObjectName(QString::fromLatin1(composer_viewport::kViewportName));
}

ChatComposerViewport *ChatComposerViewport::install(QWidget *root, double height) {
    if (auto *existing = root->findChild<ChatComposerViewport *>(QString::fromLatin1(composer_viewport::kViewportName),
                                                                  Qt::FindDirectChildrenOnly)) {
        existing->setHeight(height);
        return existing;
    }
    return new ChatComposerViewport(root, height);
}

ChatComposerViewport *ChatComposerViewport::installTracking(QWidget *root, QWidget *areaTop) {
    ChatComposerViewport *viewport = install(root, root->height());
    // The flag keeps repeated calls from installing the filter on the root again.
    if (!viewport->_tracking) {
        viewport->_tracking = true;
        root->installEventFilter(viewport);
    }
    if (areaTop != viewport->_areaTop) {
        if (viewport->_areaTop) viewport->_areaTop->removeEventFilter(viewport);
        viewport->_areaTop = areaTop;
        // The area's top moves when what sits above it changes height.
        if (areaTop) areaTop->installEventFilter(viewport);
    }
    viewport->setHeight(viewport->trackedHeight());
    return viewport;
}

// With a root 900 high and the area's top at y = 120, the result is 780; an area below the root's
// bottom gives 0. A destroyed root leaves the last height in force.
double ChatComposerViewport::trackedHeight() const {
    if (!_root) return _height;
    if (!_areaTop || !_root->isAncestorOf(_areaTop)) return _root->height();
    return std::max(0, _root->height() - _areaTop->mapTo(_root.data(), QPoint(0, 0)).y());
}

ChatComposerViewport *ChatComposerViewport::maybeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *viewport = w->findChild<ChatComposerViewport *>(QString::fromLatin1(composer_viewport::kViewportName),
                                                                  Qt::FindDirectChildrenOnly))
            return viewport;
    return nullptr;
}

void ChatComposerViewport::setHeight(double height) {
    if (height == _height && !std::isnan(height)) return;
    _height = height;
    emit heightChanged();
}

bool ChatComposerViewport::eventFilter(QObject *watched, QEvent *event) {
    if (_tracking && ((watched == _root && event->type() == QEvent::Resize) ||
                      (watched == _areaTop && event->type() == QEvent::Move)))
        setHeight(trackedHeight());
    return QObject::eventFilter(watched, event);
}

// Height 400 with 60 reserved at scale 1 leaves 160 over 16.8 a line, 9.52, hence 9 lines. A scale
// of zero or less counts as 1.
int ChatComposerViewport::maxLinesFor(double height, double reserved, double textScale) {
    const double lineHeight = std::max(1.0, 14.0 * (textScale > 0 ? textScale : 1.0) * 1.2);
    const double lines = std::floor((height - 180 - reserved) / lineHeight);
    // Must come before the clamp: NaN passes through it, and converting NaN to int is undefined.
    if (std::isnan(lines)) return 1;
    return int(std::clamp(lines, 1.0, 30.0));
}

double ChatComposerViewport::availableHeight(const QWidget *context) {
    if (ChatComposerViewport *viewport = maybeOf(context)) return viewport->height();
    // A desktop window has no on-screen keyboard inset.
    const QWidget *window = context ? context->window() : nullptr;
    // A context that is null or is itself the window falls back to 800, so 640 is left.
    const double windowHeight = window && window != context ? window->height() : 800.0;
    return windowHeight - 160;
}

int ChatComposerViewport::maxLines(const QWidget *context, double reserved) {
    return maxLinesFor(availableHeight(context), reserved, TextScale::instance().factor());
}

void ChatComposerViewport::applyButtonStyle(ComposerIconButton *button) {
    button->setSide(44);
    button->setContentsMargins(0, 0, 0, 0);
}

} // namespace kavelin::message
