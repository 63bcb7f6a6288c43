/*
 * Lays out a list pane and a chat pane side by side with a handle between them, and remembers the
 * list width per storage key. Drags and arrow keys on the handle report a delta, which the split
 * clamps, keeps as the preferred width and lays out again. The end of a drag or key step saves
 * that width through the store. Setting a storage key starts a read whose answer is applied only
 * if it is still current and the user has not moved the handle meanwhile.
 */
#include "inbox_screen/kavelin_workspace_resizable_split.h"

#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "runtime/composition/composition_slot.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/text_scale.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <cmath>
#include <exception>

namespace kavelin::mature_workspace {

using namespace kavelin::theme;

// ---- bounds ----

KavelinWorkspaceListWidthBounds KavelinWorkspaceListWidthBounds::forWidth(double availableWidth) {
    // The list gets at most 45 % of the width, leaves at least 372 beside it while there is room,
    // and stops at 1600. A width of 1200 gives 288 to 540. At 500 the maximum is 128 and the
    // minimum is pulled down to it, because std::clamp needs minimum <= maximum. At 300 both are
    // 0.
    double w = availableWidth;
    if (!std::isfinite(w)) w = 1200;
    if (w < 0) w = 0;
    const double maximum = std::max(0.0, std::min(std::min(0.45 * w, w - 372), 1600.0));
    const double minimum = std::min(std::max(0.24 * w, 240.0), maximum);
    return {minimum, maximum};
}

double KavelinWorkspaceListWidthBounds::clamp(double width) const { return std::clamp(width, minimum, maximum); }

// ---- store ----

KavelinPreferencesListWidthStore::KavelinPreferencesListWidthStore(std::shared_ptr<PreferencesStore> store)
    : _store(std::move(store)) {}

// For example, "a b/c" ends as "a%20b%2Fc" after the prefix.
QString KavelinPreferencesListWidthStore::keyOf(const QString &storageKey) {
    // As a URI component: letters, digits and - _ . ! ~ * ' ( ) stay, the rest is percent-encoded.
    return QStringLiteral("kavelin.workspace.list_width.v1.") +
           QString::fromLatin1(QUrl::toPercentEncoding(storageKey, QByteArrayLiteral("!*'()")));
}

// The registry is asked on each call, so a store registered later is still found. With none, reads
// give no width and writes do nothing.
std::shared_ptr<PreferencesStore> KavelinPreferencesListWidthStore::preferences() const {
    if (_store) return _store;
    if (PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull()) return registry->get<PreferencesStore>();
    return nullptr;
}

Task<std::optional<double>> KavelinPreferencesListWidthStore::read(QString storageKey) {
    std::optional<double> width;
    if (const std::shared_ptr<PreferencesStore> store = preferences()) {
        const std::optional<QString> text = store->getString(keyOf(storageKey));
        bool ok = false;
        const double value = text ? text->toDouble(&ok) : 0;
        if (ok && std::isfinite(value) && value > 0) width = value;
    }
    co_return width;
}

// Seventeen significant digits let read() get back exactly the same double.
Task<void> KavelinPreferencesListWidthStore::write(QString storageKey, double width) {
    if (!std::isfinite(width) || width <= 0) co_return;
    if (const std::shared_ptr<PreferencesStore> store = preferences())
        store->setString(keyOf(storageKey), QString::number(width, 'g', 17));
}

// ---- handle ----

KavelinWorkspaceListResizeHandle::KavelinWorkspaceListResizeHandle(std::function<void(double)> onChange,
                                                                   std::function<void()> onEnd, QWidget *parent)
    : QWidget(parent), _onChange(std::move(onChange)), _onEnd(std::move(onEnd)) {
    setObjectName(QStringLiteral("list.resize"));
    setAccessibleName(QStringLiteral("Ajuster la largeur de la liste des conversations"));
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

void KavelinWorkspaceListResizeHandle::setRange(double width, double minimum, double maximum) {
    _width = width;
    _minimum = minimum;
    _maximum = maximum;
    describe();
}

// At the maximum, increasedValue equals the current value and canIncrease is false; the minimum
// works the same way.
void KavelinWorkspaceListResizeHandle::describe() {
    // A slider's value, and what a step either way would give.
    const auto pixels = [](double w) { return QStringLiteral("%1 pixels").arg(qRound(w)); };
    setAccessibleDescription(pixels(_width));
    setProperty("increasedValue", pixels(std::clamp(_width + kStep, _minimum, _maximum)));
    setProperty("decreasedValue", pixels(std::clamp(_width - kStep, _minimum, _maximum)));
    setProperty("canIncrease", _width < _maximum);
    setProperty("canDecrease", _width > _minimum);
}

// The change must come before the end, since the end saves the width that the change has set. Each
// key press is thus a complete adjustment.
void KavelinWorkspaceListResizeHandle::step(double delta) {
    if (_onChange) _onChange(delta);
    if (_onEnd) _onEnd();
}

void KavelinWorkspaceListResizeHandle::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // Global x, because the handle moves with the list edge during a drag and a local x would
    // shift with it.
    _dragX = event->globalPosition().x();
    event->accept();
}

// Reports the movement since the last event, not since the press: 500, 510, 507 give 10 and -3.
// _dragX advances even when the split is at a bound, so turning back changes the width at once.
void KavelinWorkspaceListResizeHandle::mouseMoveEvent(QMouseEvent *event) {
    if (!_dragX) return QWidget::mouseMoveEvent(event);
    const double x = event->globalPosition().x();
    const double delta = x - *_dragX;
    _dragX = x;
    if (delta != 0 && _onChange) _onChange(delta * directionSign());
    event->accept();
}

void KavelinWorkspaceListResizeHandle::mouseReleaseEvent(QMouseEvent *event) {
    if (!_dragX) return QWidget::mouseReleaseEvent(event);
    // Cleared before the callback, so that a focus loss during it finds no drag and does not end
    // it twice.
    _dragX.reset();
    if (_onEnd) _onEnd();
    event->accept();
}

void KavelinWorkspaceListResizeHandle::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        const double step = event->key() == Qt::Key_Left ? -kStep : kStep;
        this->step(step * directionSign());
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KavelinWorkspaceListResizeHandle::enterEvent(QEnterEvent *event) {
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void KavelinWorkspaceListResizeHandle::leaveEvent(QEvent *event) {
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void KavelinWorkspaceListResizeHandle::focusInEvent(QFocusEvent *event) {
    update();
    QWidget::focusInEvent(event);
}

void KavelinWorkspaceListResizeHandle::focusOutEvent(QFocusEvent *event) {
    // A drag whose release went elsewhere ends with the focus.
    if (_dragX) {
        _dragX.reset();
        if (_onEnd) _onEnd();
    }
    update();
    QWidget::focusOutEvent(event);
}

void KavelinWorkspaceListResizeHandle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinTheme theme = kavelinThemeOf(this);
    const bool lit = isHighlighted();
    // The bar is 4 wide with radius 2 when highlighted, else 2 wide with radius 1.
    const double barWidth = lit ? 4 : 2;
    const QColor outline = theme.scheme.outline.isValid() ? theme.scheme.outline : theme.scheme.onSurface;
    const QRectF bar((width() - barWidth) / 2.0, (height() - 42) / 2.0, barWidth, 42);
    QPainterPath path;
    path.addRoundedRect(bar, std::min(4.0, barWidth / 2), std::min(4.0, barWidth / 2));
    p.fillPath(path, lit ? theme.scheme.primary : outline);
}

// ---- split ----

KavelinWorkspaceResizableSplit::KavelinWorkspaceResizableSplit(QWidget *listPane, QWidget *chatPane,
                                                               std::shared_ptr<KavelinWorkspaceListWidthStore> store,
                                                               QWidget *parent)
    : QWidget(parent), _listPane(listPane), _chatPane(chatPane), _store(std::move(store)) {
    setObjectName(QStringLiteral("kavelin-mature-split"));
    QPointer<KavelinWorkspaceResizableSplit> self(this);
    // Created before the first relayout(), which uses the handle without a null check. The
    // QPointer makes both callbacks do nothing once the split is gone.
    _handle = new KavelinWorkspaceListResizeHandle(
        [self](double delta) {
            if (self) self->change(delta);
        },
        [self]() {
            if (self) self->save();
        },
        this);
    for (QWidget *pane : {listPane, chatPane}) {
        if (!pane) continue;
        pane->setParent(this);
        pane->show(); // a new parent hides it; its page shows or hides it from here on
        pane->installEventFilter(this);
    }
    if (listPane) listPane->setProperty("elementKey", QStringLiteral("kavelin.workspace.list-pane"));
    relayout();
}

void KavelinWorkspaceResizableSplit::setStorageKey(const QString &storageKey) {
    // The generation is 0 until the first restore, so the first call goes through even if the key
    // equals the initial one.
    if (storageKey == _storageKey && _restoreGeneration > 0) return;
    _storageKey = storageKey;
    // Both resets matter: the old key's width must not carry over, and a set _userAdjusted would
    // make runRestore drop the new key's answer. Until then the default width shows.
    _preferredWidth.reset();
    _userAdjusted = false;
    relayout();
    restore();
}

void KavelinWorkspaceResizableSplit::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Follows each pane's own show and hide, the state that isHidden() reports in relayout(). The
// event still goes on to the pane.
bool KavelinWorkspaceResizableSplit::eventFilter(QObject *watched, QEvent *event) {
    if ((watched == _listPane || watched == _chatPane) && (event->type() == QEvent::ShowToParent ||
                                                          event->type() == QEvent::HideToParent))
        relayout();
    return QWidget::eventFilter(watched, event);
}

// Clamps the preferred width for display without overwriting it. A preferred 500 shows as 450 in a
// split 1000 wide and returns to 500 at 1200. A pane shown alone takes the full width.
void KavelinWorkspaceResizableSplit::relayout() {
    const int w = width();
    const int h = height();
    const bool listShown = _listPane && !_listPane->isHidden();
    const bool chatShown = _chatPane && !_chatPane->isHidden();
    const KavelinWorkspaceListWidthBounds bounds = KavelinWorkspaceListWidthBounds::forWidth(w);
    const double fallback = ui::TextScale::instance().scaled(1) >= 1.4 ? kLargeTextWidth : kDefaultWidth;
    _shownWidth = bounds.clamp(_preferredWidth.value_or(fallback));
    _handle->setRange(_shownWidth, bounds.minimum, bounds.maximum);
    if (listShown && chatShown) {
        const int list = int(std::round(_shownWidth));
        _listPane->setGeometry(0, 0, list, h);
        _handle->setGeometry(list, 0, KavelinWorkspaceListResizeHandle::kWidth, h);
        _handle->show();
        _handle->raise();
        const int chatLeft = list + KavelinWorkspaceListResizeHandle::kWidth;
        _chatPane->setGeometry(chatLeft, 0, std::max(0, w - chatLeft), h);
        return;
    }
    _handle->hide();
    if (listShown) _listPane->setGeometry(0, 0, w, h);
    if (chatShown) _chatPane->setGeometry(0, 0, w, h);
}

// Starts from the shown width, so a preferred 500 shown as 450 becomes 440 after -10. A step
// blocked by a bound returns early and does not count as an adjustment.
void KavelinWorkspaceResizableSplit::change(double delta) {
    const KavelinWorkspaceListWidthBounds bounds = KavelinWorkspaceListWidthBounds::forWidth(width());
    const double next = bounds.clamp(_shownWidth + delta);
    if (next == _shownWidth) return;
    _userAdjusted = true;
    _preferredWidth = next;
    relayout();
}

// A click on the handle without movement saves neither a default nor a restored width. persist()
// takes store, key and width by value, so a later key change cannot redirect the write.
void KavelinWorkspaceResizableSplit::save() {
    if (!_userAdjusted || !_preferredWidth || !_store) return;
    Task<void> writing = persist(_store, _storageKey, *_preferredWidth);
    Q_UNUSED(writing);
}

Task<void> KavelinWorkspaceResizableSplit::persist(std::shared_ptr<KavelinWorkspaceListWidthStore> store, QString key,
                                                   double width) {
    try {
        Task<void> write = store->write(key, width);
        co_await std::move(write);
    } catch (...) {
        // Not saved: the width on screen stays.
    }
}

void KavelinWorkspaceResizableSplit::restore() {
    // Raised before the store check, so older reads become stale and setStorageKey sees its first
    // run even without a store.
    const quint64 generation = ++_restoreGeneration;
    if (!_store) return;
    Task<void> reading = runRestore(QPointer<KavelinWorkspaceResizableSplit>(this), generation, _store, _storageKey);
    Q_UNUSED(reading);
}

// Holds the split only by QPointer, as it may be destroyed during the read. If key A starts
// generation 1 and key B generation 2, A's late answer finds 2 and is dropped.
Task<void> KavelinWorkspaceResizableSplit::runRestore(QPointer<KavelinWorkspaceResizableSplit> self, quint64 generation,
                                                      std::shared_ptr<KavelinWorkspaceListWidthStore> store, QString key) {
    std::optional<double> width;
    try {
        Task<std::optional<double>> read = store->read(key);
        width = co_await std::move(read);
    } catch (...) {
        width.reset();
    }
    // A drag, a newer restore or the split's end wins over a late answer.
    if (!self || self->_restoreGeneration != generation || self->_userAdjusted) co_return;
    // The width is checked but not clamped here; relayout() fits it to the current bounds.
    if (!width || !std::isfinite(*width) || *width <= 0) co_return;
    self->_preferredWidth = *width;
    self->relayout();
}

} // namespace kavelin::mature_workspace
