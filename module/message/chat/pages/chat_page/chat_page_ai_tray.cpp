/*
 * Lays out an AI tray above its toggle button and decides when the tray is open, while the
 * suggestions it draws stay in the controller. The page reports availability through update and
 * the button calls toggle; both end in redraw, which fills, sizes and shows or hides the tray and
 * starts a load when the controller holds another conversation's suggestions. A load hands its
 * changes back through the rebuild callback, which redraws again. Without a controller, toggling,
 * loading and redrawing do nothing.
 */
#include "message/chat/pages/chat_page/chat_page_ai_tray.h"

#include "message/chat/pages/chat_page/chat_ui_ai_feedback_controller.h"
#include "message/chat/widgets/support_ai/ai_tray_presentation.h"
#include "message/chat/widgets/support_ai/chat_ui_ai_tray_builder.h"
#include "message/chat/widgets/support_ai/support_ai_toggle_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kavelin::message {

ChatPageAiTray::ChatPageAiTray(Inputs inputs, QWidget *parent) : QWidget(parent), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("chat_page_ai_tray"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The callbacks may run after this widget is destroyed, so they hold a guarded pointer and
    // test it instead of capturing this.
    QPointer<ChatPageAiTray> self(this);
    ChatUiAiTrayCallbacks callbacks;
    callbacks.feedback = [self](QString conversationId, QString rating) {
        if (!self || !self->_in.controller) return;
        ChatUiAiFeedbackSuggestionsExtension::sendFeedback(*self->_in.controller, std::nullopt, self, conversationId, rating);
    };
    callbacks.insert = [self](QString suggestion) {
        if (!self) return;
        ChatUiAiFeedbackSuggestionsExtension::insertSuggestion(self->_in.composerFocus ? self->_in.composerFocus() : nullptr,
                                                               suggestion,
                                                               self->_in.composerText ? self->_in.composerText() : nullptr);
    };
    callbacks.loadSuggestions = [self](QString conversationId) {
        if (self) self->loadSuggestions(conversationId);
    };
    callbacks.operatorAction = [self](QString actionKey, QString label) {
        if (!self || !self->_in.controller) return;
        // The load is started but not awaited, so this task ends without waiting for the new
        // suggestions.
        const auto refresh = [self](QString conversationId) -> Task<void> {
            if (self) self->loadSuggestions(conversationId);
            co_return;
        };
        ChatUiAiFeedbackSuggestionsExtension::handleAiTrayOperatorAction(*self->_in.controller, actionKey, self,
                                                                         self->_in.conversationId, label, refresh);
    };
    _tray = new ChatUiAiTray(std::move(callbacks), this);
    _tray->hide();
    column->addWidget(_tray);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->addStretch(1);
    _toggle = new SupportAiToggleButton(this);
    connect(_toggle, &SupportAiToggleButton::pressed, this, &ChatPageAiTray::toggle);
    row->addWidget(_toggle);
    column->addLayout(row);
    // The tray's maximum height depends on the page's height, so page resizes are watched in
    // eventFilter.
    if (_in.page) _in.page->installEventFilter(this);
    setVisible(false);
}

// The returned test is true while this widget exists, even when it is hidden; it does not follow
// trayShown.
std::function<bool()> ChatPageAiTray::isShown() const {
    QPointer<const ChatPageAiTray> self(this);
    return [self]() { return bool(self); };
}

// The change itself runs unconditionally; only the redraw depends on the widget still existing.
// The const_cast is needed because redraw is not const.
std::function<void(const std::function<void()> &)> ChatPageAiTray::rebuild() const {
    QPointer<ChatPageAiTray> self(const_cast<ChatPageAiTray *>(this));
    return [self](const std::function<void()> &change) {
        change();
        if (self) self->redraw();
    };
}

bool ChatPageAiTray::trayShown() const { return _available && _open && _openedFor == _in.conversationId; }

double ChatPageAiTray::maxHeight() const {
    // Without a page the parent is measured, and without either the minimum height is used. Height
    // comes from the page, but the metrics come from its top-level window.
    const QWidget *page = _in.page ? _in.page : parentWidget();
    if (!page) return ChatUiAiTray::kMinimumHeight;
    const QWidget *window = page->window();
    const ChatUiMainMetrics metrics = resolveChatUiMainMetrics(window->width(), window->height());
    return computeSupportAiTrayMaxHeightImpl(_railShown, _expiredShown, page->height(), metrics.keyboardInset, metrics.headerExtent,
                                             metrics.composerExtent, metrics.spacing);
}

void ChatPageAiTray::update(bool available, bool actionRailShown, bool expiredBannerShown) {
    _available = available;
    _railShown = actionRailShown;
    _expiredShown = expiredBannerShown;
    // No longer offered, or opened for another conversation: closed.
    if (_open && (!_available || _openedFor != _in.conversationId)) {
        // The flag is cleared, not just masked, so a tray offered again later stays closed until
        // the toggle is pressed.
        _open = false;
        _openedFor = _in.conversationId;
    }
    setVisible(_available);
    redraw();
}

void ChatPageAiTray::toggle() {
    if (!_in.controller) return;
    // Based on trayShown and not on _open, so a press opens the tray when the flag was left from
    // another conversation.
    const bool opening = !trayShown();
    _open = opening;
    _openedFor = _in.conversationId;
    redraw();
}

void ChatPageAiTray::loadSuggestions(const QString &conversationId) {
    if (!_in.controller) return;
    ChatUiAiFeedbackSuggestionsExtension::loadSuggestions(*_in.controller, conversationId, isShown(), rebuild());
}

void ChatPageAiTray::redraw() {
    if (!_in.controller) return;
    const bool shown = trayShown();
    // Set before the view is read or a load starts, because the controller matches answers against
    // this id.
    if (shown) _in.controller->setTrayConversationId(_in.conversationId);
    _toggle->setTrayShown(shown);
    if (shown) {
        const QWidget *window = (_in.page ? _in.page : this)->window();
        const ChatUiMainMetrics metrics = resolveChatUiMainMetrics(window->width(), window->height());
        _tray->setMargins(metrics.horizontalMargin, metrics.spacing);
        _tray->setMaxHeight(maxHeight());
        _tray->setView(_in.controller->trayView(_in.conversationId));
    }
    // Shown only after margins, height and view are set. The load test that follows also keeps a
    // redraw caused by a running load from starting a second one.
    _tray->setVisible(shown);
    // Shown for a conversation whose suggestions are not the ones held: they are loaded.
    if (shown && !_in.controller->loading && _in.controller->loadedConversationId != _in.conversationId)
        loadSuggestions(_in.conversationId);
}

bool ChatPageAiTray::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _in.page && event->type() == QEvent::Resize && trayShown()) _tray->setMaxHeight(maxHeight());
    return QWidget::eventFilter(watched, event);
}

} // namespace kavelin::message
