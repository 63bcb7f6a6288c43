#include "ui/overlay_host.h"

#include "ui/closing_input_guard.h"
#include "ui/motion.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <cmath>

namespace kavelin::ui {

// An entry's content fading in or out, seen as one picture: the content is drawn into a frame
// kept for the whole fade (only the part being repainted), and the frame onto the window at the
// fading opacity. The toolkit's opacity effect draws a widget into a new pixmap on every frame,
// which for a window-sized viewer costs more than a frame.
class OverlayFade final : public QGraphicsEffect {
public:
    explicit OverlayFade(QWidget *content) : QGraphicsEffect(content), _content(content) {}
    void setOpacity(double opacity) {
        if (opacity == _opacity) return;
        _opacity = opacity;
        update();
    }

protected:
    void draw(QPainter *painter) override {
        if (_opacity >= 1.0 || !_content) {
            drawSource(painter);
            return;
        }
        if (_opacity <= 0.0) return;
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QRect whole(QPoint(0, 0), _content->size());
        const QSize device(int(std::ceil(whole.width() * dpr)), int(std::ceil(whole.height() * dpr)));
        if (device.isEmpty()) return;
        QRect part = whole;
        if (_frame.width() < device.width() || _frame.height() < device.height() || _frame.devicePixelRatio() != dpr) {
            // Grown, never shrunk during a fade: a scaling entry changes size on every frame.
            _frame = QImage(device.expandedTo(_frame.size()), QImage::Format_ARGB32_Premultiplied);
            _frame.setDevicePixelRatio(dpr);
        } else if (QPaintEngine *engine = painter->paintEngine(); engine && !engine->systemClip().isEmpty()) {
            // Only what is being repainted changed: the rest of the frame still holds the content.
            const QRect dirty = painter->deviceTransform().inverted().mapRect(engine->systemClip().boundingRect());
            part = dirty.adjusted(-1, -1, 1, 1) & whole;
        }
        if (part.isEmpty()) return;
        {
            QPainter into(&_frame);
            into.setCompositionMode(QPainter::CompositionMode_Source);
            into.fillRect(part, Qt::transparent);
            into.setCompositionMode(QPainter::CompositionMode_SourceOver);
            into.setClipRect(part);
            _content->render(&into, part.topLeft(), QRegion(part), QWidget::DrawChildren);
        }
        painter->save();
        painter->setOpacity(painter->opacity() * _opacity);
        painter->drawImage(QRectF(whole), _frame, QRectF(0, 0, device.width(), device.height()));
        painter->restore();
    }

private:
    QPointer<QWidget> _content;
    double _opacity = 1.0;
    QImage _frame;
};

// One entry's layer: the barrier across the window (modal) or just the content's box.
class OverlayLayer final : public QWidget {
public:
    OverlayLayer(QWidget *window, OverlayHost *host, bool modal, QColor barrier)
        : QWidget(window), _host(host), _modal(modal), _barrier(barrier) {
        setAttribute(Qt::WA_NoSystemBackground);
        if (!modal) setAttribute(Qt::WA_TranslucentBackground);
    }
    void setProgress(double t) {
        _progress = t;
        if (_barrier.isValid() && _barrier.alpha() > 0) update();
    }
    bool modal() const { return _modal; }
    QRect contentRect;

protected:
    void paintEvent(QPaintEvent *) override {
        if (!_modal || !_barrier.isValid() || _barrier.alpha() == 0) return;
        QPainter p(this);
        QColor c = _barrier;
        c.setAlphaF(float(_barrier.alphaF() * _progress));
        p.fillRect(rect(), c);
    }
    void mousePressEvent(QMouseEvent *event) override {
        event->accept();
        if (_modal && !contentRect.contains(event->position().toPoint())) _pressedOnBarrier = true;
    }
    // The second press of a double click, most often on the button that opened this overlay
    // while it slides in under the pointer: no tap on the barrier.
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        event->accept();
        _pressedOnBarrier = false;
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        event->accept();
        const bool tap = _pressedOnBarrier && !contentRect.contains(event->position().toPoint());
        _pressedOnBarrier = false;
        if (tap && _host) _host->barrierTapped(this);
    }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }

private:
    QPointer<OverlayHost> _host;
    bool _modal;
    QColor _barrier;
    double _progress = 0;
    bool _pressedOnBarrier = false;
};

namespace overlay_placement {

std::function<QRect(const QRect &, const QSize &)> centered(int margin) {
    return [margin](const QRect &window, const QSize &hint) {
        const int w = std::min(hint.width(), std::max(0, window.width() - 2 * margin));
        const int h = std::min(hint.height(), std::max(0, window.height() - 2 * margin));
        return QRect(window.center().x() - w / 2 + 1, window.center().y() - h / 2 + 1, w, h);
    };
}

std::function<QRect(const QRect &, const QSize &)> bottomSheet(int maxWidth) {
    return [maxWidth](const QRect &window, const QSize &hint) {
        const int w = std::min(window.width(), maxWidth);
        const int h = std::min(hint.height(), window.height() * 9 / 10);
        return QRect(window.center().x() - w / 2 + 1, window.bottom() - h + 1, w, h);
    };
}

std::function<QRect(const QRect &, const QSize &)> fill() {
    return [](const QRect &window, const QSize &) { return window; };
}

std::function<QRect(const QRect &, const QSize &)> anchored(const QRect &anchor, int gap) {
    return [anchor, gap](const QRect &window, const QSize &hint) {
        QRect r(anchor.left(), anchor.bottom() + gap, hint.width(), hint.height());
        if (r.bottom() > window.bottom()) r.moveBottom(anchor.top() - gap);
        if (r.right() > window.right()) r.moveRight(window.right());
        if (r.left() < window.left()) r.moveLeft(window.left());
        if (r.top() < window.top()) r.moveTop(window.top());
        return r;
    };
}

std::function<QRect(const QRect &, const QSize &)> fixed(std::function<QRect()> rect) {
    return [rect](const QRect &, const QSize &) { return rect(); };
}

} // namespace overlay_placement

OverlayHost *OverlayHost::of(QWidget *widget) {
    if (!widget) return nullptr;
    QWidget *window = widget->window();
    const QVariant value = window->property("kavelin.overlayHost");
    if (value.isValid())
        if (auto *host = qobject_cast<OverlayHost *>(value.value<QObject *>())) return host;
    auto *host = new OverlayHost(window);
    window->setProperty("kavelin.overlayHost", QVariant::fromValue<QObject *>(host));
    return host;
}

OverlayHost::OverlayHost(QWidget *window) : QObject(window), _window(window) {
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    ClosingInputGuard::install();
}

Task<QVariant> OverlayHost::awaitResult(SharedCompletion<QVariant> result) {
    co_return co_await result;
}

Task<QVariant> OverlayHost::show(QWidget *content, OverlayOptions options) {
    if (!options.placement) options.placement = overlay_placement::centered();
    Entry entry;
    entry.options = options;
    entry.content = content;
    entry.previousFocus = QApplication::focusWidget();
    auto *layer = new OverlayLayer(_window, this, options.modal, options.barrierColor);
    layer->setObjectName(options.name.isEmpty() ? QStringLiteral("kavelin.overlay") : options.name);
    content->setParent(layer);
    entry.layer = layer;
    _entries.append(entry);
    auto result = _entries.last().result;
    place(_entries.last(), options.transition == OverlayTransition::none ? 1.0 : 0.0);
    layer->show();
    layer->raise();
    for (const auto &e : _entries)
        if (e.options.staysOnTop && e.layer && e.layer != layer) e.layer->raise();
    content->show();
    if (options.takeFocus) {
        QWidget *target = content->focusProxy() ? content->focusProxy() : content;
        if (target->focusPolicy() == Qt::NoFocus) {
            if (auto *next = target->nextInFocusChain(); next && content->isAncestorOf(next)) target = next;
        }
        if (target->focusPolicy() == Qt::NoFocus) target->setFocusPolicy(Qt::StrongFocus);
        target->setFocus(Qt::PopupFocusReason);
    }
    emit entriesChanged();
    if (options.transition != OverlayTransition::none) {
        QPointer<OverlayLayer> guard = layer;
        QPointer self = this;
        motion::animate(layer, options.enterMs, [self, guard](double t) {
            if (!self || !guard) return;
            for (auto &e : self->_entries)
                if (e.layer == guard) self->place(e, t);
        });
    }
    return awaitResult(result);
}

void OverlayHost::place(Entry &entry, double t) {
    if (!entry.layer || !entry.content) return;
    const QRect window = _window->rect();
    QRect target = entry.options.placement(window, entry.content->sizeHint().expandedTo(entry.content->minimumSize()));
    QRect shown = target;
    const double eased = std::clamp(t, 0.0, 1.0);
    switch (entry.options.transition) {
    case OverlayTransition::slideUp: shown.translate(0, int((1 - eased) * target.height())); break;
    case OverlayTransition::fadeScale: {
        const double s = 0.94 + 0.06 * eased;
        const QSize size(int(target.width() * s), int(target.height() * s));
        shown = QRect(QPoint(target.center().x() - size.width() / 2, target.center().y() - size.height() / 2), size);
        break;
    }
    default: break;
    }
    if (entry.options.modal) {
        entry.layer->setGeometry(window);
        entry.content->setGeometry(shown);
        entry.layer->contentRect = shown;
    } else {
        entry.layer->setGeometry(shown);
        entry.content->setGeometry(QRect(QPoint(0, 0), shown.size()));
        entry.layer->contentRect = QRect(QPoint(0, 0), shown.size());
    }
    entry.layer->setProgress(eased);
    if (entry.options.modal) {
        placeOnTop();
        leaveOutNotices();
    }
    const bool fades = entry.options.transition == OverlayTransition::fade ||
                       entry.options.transition == OverlayTransition::fadeScale;
    if (fades && eased < 1.0) {
        auto *effect = dynamic_cast<OverlayFade *>(entry.content->graphicsEffect());
        if (!effect) {
            effect = new OverlayFade(entry.content);
            entry.content->setGraphicsEffect(effect);
        }
        effect->setOpacity(eased);
    } else if (entry.content->graphicsEffect()) {
        // The effect only lives during the transition: it would cost a pass on every repaint.
        entry.content->setGraphicsEffect(nullptr);
    }
}

void OverlayHost::placeOnTop() {
    // They keep clear of what the modal entries show now.
    for (auto &e : _entries) {
        if (!e.options.staysOnTop || e.options.modal || !e.layer || !e.content) continue;
        const QRect target = e.options.placement(_window->rect(), e.content->sizeHint().expandedTo(e.content->minimumSize()));
        e.layer->setGeometry(target);
        e.content->setGeometry(QRect(QPoint(0, 0), target.size()));
        e.layer->contentRect = QRect(QPoint(0, 0), target.size());
    }
}

void OverlayHost::letThrough(QWidget *widget) {
    if (!widget) return;
    // The host already hears every widget's events through the application.
    if (!_notices.contains(widget)) _notices.append(widget);
    leaveOutNotices();
}

void OverlayHost::leaveOutNotices() {
    QRegion notices;
    _notices.removeAll(nullptr);
    for (const auto &notice : std::as_const(_notices))
        if (notice->isVisible() && notice->window() == _window) notices += QRect(notice->mapTo(_window, QPoint(0, 0)), notice->size());
    for (auto &e : _entries) {
        if (!e.options.modal || !e.layer) continue;
        if (notices.isEmpty()) {
            if (!e.layer->mask().isEmpty()) e.layer->clearMask();
            continue;
        }
        const QRegion shown = QRegion(e.layer->rect()) - notices;
        if (e.layer->mask() != shown) e.layer->setMask(shown);
    }
}

int OverlayHost::indexOf(QWidget *content) const {
    for (int i = int(_entries.size()) - 1; i >= 0; --i) {
        const auto &e = _entries[i];
        if (e.content == content || (e.content && content && e.content->isAncestorOf(content))) return i;
    }
    return -1;
}

bool OverlayHost::close(QWidget *content, const QVariant &result) {
    const int index = indexOf(content);
    if (index < 0) return false;
    Entry entry = _entries.takeAt(index);
    // Before the layer lets input through: the rest of the click or key that closed it is not
    // for the widgets below.
    if (auto *guard = ClosingInputGuard::install()) guard->entryClosing(entry.layer, entry.options.modal);
    entry.result.complete(result);
    if (entry.options.takeFocus && entry.previousFocus && entry.layer &&
        (!QApplication::focusWidget() || entry.layer->isAncestorOf(QApplication::focusWidget())))
        entry.previousFocus->setFocus(Qt::PopupFocusReason);
    emit entriesChanged();
    if (entry.options.modal) placeOnTop();
    QPointer<OverlayLayer> layer = entry.layer;
    if (!layer) return true;
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (entry.options.transition == OverlayTransition::none) {
        layer->hide();
        layer->deleteLater();
        return true;
    }
    QPointer self = this;
    auto shared = std::make_shared<Entry>(entry);
    motion::animate(layer, entry.options.exitMs, [self, shared](double t) {
        if (self) self->place(*shared, 1.0 - t);
    }, [layer]() {
        if (!layer) return;
        layer->hide();
        layer->deleteLater();
    });
    return true;
}

bool OverlayHost::closeTop(const QVariant &result) {
    if (_entries.isEmpty()) return false;
    return close(_entries.last().content, result);
}

void OverlayHost::closeAll() {
    while (!_entries.isEmpty())
        if (!close(_entries.last().content)) _entries.removeLast();
}

QWidget *OverlayHost::topContent() const {
    return _entries.isEmpty() ? nullptr : _entries.last().content.data();
}

QList<QWidget *> OverlayHost::contents() const {
    QList<QWidget *> list;
    for (const auto &e : _entries) list.append(e.content);
    return list;
}

bool OverlayHost::contains(QWidget *content) const {
    return indexOf(content) >= 0;
}

bool OverlayHost::isModal(const QWidget *content) const {
    const int index = indexOf(const_cast<QWidget *>(content));
    return index >= 0 && _entries[index].options.modal;
}

void OverlayHost::relayout() {
    for (auto &entry : _entries) place(entry, 1.0);
}

void OverlayHost::barrierTapped(OverlayLayer *layer) {
    for (int i = int(_entries.size()) - 1; i >= 0; --i) {
        if (_entries[i].layer != layer) continue;
        if (_entries[i].options.barrierDismissible) close(_entries[i].content);
        return;
    }
}

bool OverlayHost::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Move:
    case QEvent::Resize:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && _notices.contains(widget)) leaveOutNotices();
        break;
    default: break;
    }
    if (watched == _window && event->type() == QEvent::Resize) {
        relayout();
        return false;
    }
    if (event->type() == QEvent::KeyPress && !_entries.isEmpty()) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (key->key() != Qt::Key_Escape || !widget || widget->window() != _window) return false;
        // Escape belongs to the top entry only: non-modal notices let it through to what is below.
        for (int i = int(_entries.size()) - 1; i >= 0; --i) {
            auto &entry = _entries[i];
            if (!entry.options.modal && !entry.options.escapeDismisses) continue;
            if (entry.options.escapeDismisses) close(entry.content);
            return true;
        }
    }
    return false;
}

} // namespace kavelin::ui
