#include "ui/overlay_host.h"

#include "ui/motion.h"
#include "ui/snapshot_blur.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace kavelin::ui {

// An entry's content fading in or out without drawing it offscreen: the content paints as at
// rest, and this cover over it paints what the window showed there before the entry (taken once
// per fade) and the barrier's share. With the content at opacity t over the barrier at alpha a·t,
// the window shows content·t + below·(1 − t), below = window·(1 − a·t) + barrier·a·t; drawing the
// window picture at x and then the barrier at y over the content gives the same, with
// y = (1 − t)·a·t and x = (1 − t)(1 − a·t)/(1 − y). Exact while the window under it keeps still.
class OverlayScrim final : public QWidget {
public:
    OverlayScrim(QWidget *layer, QColor barrier) : QWidget(layer), _barrier(barrier) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // Takes what lies under `area` (window coordinates): the largest the content gets in this fade.
    void takeBelow(const QRect &area) {
        setGeometry(QRect(parentWidget()->mapFrom(window(), area.topLeft()), area.size()));
        _below = snapshot_blur::snapshotBelow(this);
        _belowOrigin = area.topLeft();
    }
    // Covers `content` (in the layer's coordinates) at the content's opacity `t`.
    void cover(const QRect &content, double t) {
        _t = std::clamp(t, 0.0, 1.0);
        if (geometry() != content) setGeometry(content);
        else update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const double a = _barrier.isValid() ? _barrier.alphaF() : 0.0;
        const double y = (1 - _t) * a * _t;
        const double x = y < 1 ? (1 - _t) * (1 - a * _t) / (1 - y) : 0.0;
        QPainter p(this);
        if (x > 0 && !_below.isNull()) {
            const qreal dpr = _below.devicePixelRatio();
            const QPoint at = mapTo(window(), QPoint(0, 0)) - _belowOrigin;
            p.setOpacity(x);
            p.drawImage(QRectF(rect()), _below, QRectF(QPointF(at) * dpr, QSizeF(size()) * dpr));
            p.setOpacity(1);
        }
        if (y > 0) {
            QColor c = _barrier;
            c.setAlphaF(float(y));
            p.fillRect(rect(), c);
        }
    }

private:
    QColor _barrier;
    QImage _below;
    QPoint _belowOrigin;
    double _t = 0;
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
    if (options.transition != OverlayTransition::none && options.enterMs > 0) startFade(_entries.last(), 0.0);
    layer->show();
    layer->raise();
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
    const QRect target = targetOf(entry);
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
    if (entry.scrim) {
        if (eased >= 1.0) {
            // At rest the content is drawn as itself, with nothing over it.
            delete entry.scrim.data();
        } else {
            entry.scrim->cover(entry.content->geometry(), eased);
        }
    }
}

void OverlayHost::startFade(Entry &entry, double progress) {
    delete entry.scrim.data();
    const bool fades = entry.options.transition == OverlayTransition::fade ||
                       entry.options.transition == OverlayTransition::fadeScale;
    if (!fades || motion::isInstant() || !entry.layer || !entry.content) return;
    const QColor barrier = entry.options.modal ? entry.options.barrierColor : QColor();
    auto *scrim = new OverlayScrim(entry.layer, barrier);
    scrim->takeBelow(targetOf(entry));
    scrim->cover(entry.content->geometry(), progress);
    scrim->show();
    scrim->raise();
    entry.scrim = scrim;
}

QRect OverlayHost::targetOf(const Entry &entry) const {
    return entry.options.placement(_window->rect(),
                                   entry.content->sizeHint().expandedTo(entry.content->minimumSize()));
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
    entry.result.complete(result);
    if (entry.options.takeFocus && entry.previousFocus && entry.layer &&
        (!QApplication::focusWidget() || entry.layer->isAncestorOf(QApplication::focusWidget())))
        entry.previousFocus->setFocus(Qt::PopupFocusReason);
    emit entriesChanged();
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
    if (entry.options.exitMs > 0) startFade(*shared, 1.0);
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
