/*
 * Draws the AI tray of one chat conversation, with its toggle and the owner's section, from state
 * held in a shared controller. The widget itself keeps whether the tray is open, for which
 * conversation, and the state of its fade. The page's update(), the toggle and the controller's
 * changes all end in redraw(), which fills the tray, settles the owner section and hands
 * visibility to switchTray(). Work started through the extensions gets two closures, isShown() and
 * rebuild(), to learn whether the widget still exists and to apply changes followed by a redraw.
 */
#include "chat_page/chat_page_ai_tray.h"

#include "chat_page/chat_ui_ai_feedback_controller.h"
#include "ai_tray/ai_tray_owner_panel.h"
#include "ai_tray/ai_tray_presentation.h"
#include "ai_tray/support_ai_queue_payment_panel.h"
#include "ai_tray/chat_ui_ai_tray_builder.h"
#include "ai_tray/support_ai_toggle_button.h"

#include "ui/motion.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::message {

ChatPageAiTray::ChatPageAiTray(Inputs inputs, QWidget *parent) : QWidget(parent), _in(std::move(inputs)) {
    setObjectName(QStringLiteral("chat_page_ai_tray"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The callbacks below are stored and may hand work on, so they hold a guarded pointer that
    // turns null when this widget is destroyed, and test it on entry.
    QPointer<ChatPageAiTray> self(this);
    ChatUiAiTrayCallbacks callbacks;
    callbacks.feedback = [self](QString conversationId, QString rating) {
        if (!self || !self->_in.controller) return;
        ChatUiAiFeedbackSuggestionsExtension::sendFeedback(*self->_in.controller, std::nullopt, self, conversationId, rating);
    };
    callbacks.insert = [self](QString suggestion) {
        if (!self) return;
        // Focus widget and text controller are looked up when a suggestion is inserted, not at
        // construction; an unset getter passes null.
        ChatUiAiFeedbackSuggestionsExtension::insertSuggestion(self->_in.composerFocus ? self->_in.composerFocus() : nullptr,
                                                               suggestion,
                                                               self->_in.composerText ? self->_in.composerText() : nullptr);
    };
    callbacks.loadSuggestions = [self](QString conversationId) {
        if (self) self->loadSuggestions(conversationId);
    };
    callbacks.operatorAction = [self](QString actionKey, QString label) {
        if (!self || !self->_in.controller) return;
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
    // Under the tray, for the owner who hid the section: brings it back expanded.
    _reveal = new QPushButton(QStringLiteral("Afficher les controles owner"), this);
    _reveal->setObjectName(QStringLiteral("ai_tray.owner.reveal"));
    _reveal->hide();
    connect(_reveal, &QPushButton::clicked, this, [this]() { persistOwnerVisibility(OwnerControlsVisibilityState::expanded); });
    auto *revealRow = new QHBoxLayout;
    revealRow->setContentsMargins(8, 0, 8, 0);
    revealRow->addStretch(1);
    revealRow->addWidget(_reveal);
    column->addLayout(revealRow);
    _toggleRow = new QWidget(this);
    _toggleRowLayout = new QHBoxLayout(_toggleRow);
    _toggleRowLayout->setContentsMargins(8, 0, 8, 0);
    _toggleRowLayout->addStretch(1);
    _toggle = new SupportAiToggleButton(_toggleRow);
    connect(_toggle, &SupportAiToggleButton::pressed, this, &ChatPageAiTray::toggle);
    _toggleRowLayout->addWidget(_toggle);
    column->addWidget(_toggleRow);
    if (_in.page) _in.page->installEventFilter(this);
    setVisible(false);
    // Comes last because it receives rebuild(), and a redraw uses the tray, the reveal button and
    // the toggle without making them.
    if (_in.controller) ChatUiAiFeedbackOwnerControlsExtension::hydrateOwnerControlsUiPrefs(*_in.controller, isShown(), rebuild());
}

// Changes the controller first so the section and the reveal button switch at once, then gives the
// same state to the extension. Capturing `state` by reference holds only because rebuild() runs
// the change before it returns.
void ChatPageAiTray::persistOwnerVisibility(const QString &state) {
    if (!_in.controller) return;
    ChatUiAiFeedbackController &c = *_in.controller;
    rebuild()([&c, &state]() {
        c.ownerControlsVisibility = state;
        c.ownerControlsPrefsHydrated = true;
    });
    ChatUiAiFeedbackOwnerControlsExtension::setOwnerControlsVisibilityState(c, state, isShown(), rebuild());
}

// Relies on redraw() having checked the controller. The panel is made once, at the first build
// that finds an owner, and later builds only show, hide or refresh it. With the tray open, an
// owner who hid the section gets the reveal button instead; anyone else gets neither.
void ChatPageAiTray::redrawOwner(bool trayShown) {
    ChatUiAiFeedbackController &c = *_in.controller;
    // Asked at every build: nothing owner-only is kept for someone who is not.
    const bool owner = c.showOwnerControls();
    if (owner && !_ownerPanel) {
        QPointer<ChatPageAiTray> self(this);
        AiTrayOwnerActions actions;
        actions.reload = [self]() {
            if (!self || !self->_in.controller) return;
            // The pointer is a parameter, not a capture: a coroutine copies its parameters into
            // its frame, while captures stay in this temporary lambda, which is gone once the
            // statement ends.
            [](QPointer<ChatPageAiTray> self) -> Task<void> {
                using Ext = ChatUiAiFeedbackOwnerControlsExtension;
                Task<void> loading = Ext::loadOwnerGlobalControls(*self->_in.controller, self->isShown(), self->rebuild(), true);
                co_await std::move(loading);
                // The widget may have been destroyed during the wait, so everything is checked
                // again before the second load.
                if (!self || !self->_in.controller || self->_in.conversationId.isEmpty()) co_return;
                co_await Ext::loadCountryYesConversationStatus(*self->_in.controller, self->_in.conversationId, self->isShown(),
                                                               self->rebuild(), true);
            }(self);
        };
        actions.save = [self](bool cancelPending) {
            if (self && self->_in.controller)
                ChatUiAiFeedbackOwnerControlsExtension::saveOwnerGlobalControls(*self->_in.controller, cancelPending, self,
                                                                                self->isShown(), self->rebuild());
        };
        actions.persistVisibility = [self](QString state) {
            if (self) self->persistOwnerVisibility(state);
        };
        actions.saveRules = [self]() {
            if (self && self->_in.controller)
                ChatUiAiFeedbackOwnerControlsExtension::saveWhatsAppInboundRouter(*self->_in.controller, self, self->isShown(),
                                                                                  self->rebuild());
        };
        actions.nowMillis = [self]() { return self && self->_in.controller ? self->_in.controller->nowMillis() : qint64(0); };
        actions.resized = [self]() {
            if (self) self->_tray->updateGeometry();
        };
        _ownerPanel = new AiTrayOwnerPanel(c, std::move(actions), new SupportAiQueuePaymentPanel(c.backend()));
        _tray->setOwnerSection(_ownerPanel);
    }
    const bool sectionShown = owner && !c.ownerControlsHidden();
    _tray->setOwnerSectionShown(sectionShown);
    if (sectionShown && trayShown) _ownerPanel->refresh(c.trayView(_in.conversationId));
    _reveal->setVisible(trayShown && owner && c.ownerControlsHidden());
}

// True as long as the widget exists, even while it is hidden or the tray is closed; it says
// nothing about visibility.
std::function<bool()> ChatPageAiTray::isShown() const {
    QPointer<const ChatPageAiTray> self(this);
    return [self]() { return bool(self); };
}

// The change is applied even after the widget is gone, since it concerns the controller's state;
// only the redraw is skipped then.
std::function<void(const std::function<void()> &)> ChatPageAiTray::rebuild() const {
    QPointer<ChatPageAiTray> self(const_cast<ChatPageAiTray *>(this));
    return [self](const std::function<void()> &change) {
        change();
        if (self) self->redraw();
    };
}

bool ChatPageAiTray::trayShown() const { return _available && _open && _openedFor == _in.conversationId; }

// Height comes from the page, or from the parent when no page was given, while the metrics come
// from the whole window. With neither widget, the tray's minimum height is the answer.
double ChatPageAiTray::maxHeight() const {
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
        // Clearing the flag, not just hiding, means a tray that was open when the offer was
        // withdrawn stays closed when it is offered again.
        _open = false;
        _openedFor = _in.conversationId;
    }
    // Must precede redraw(): switchTray() skips the fade while this widget is invisible, so a
    // withdrawn tray closes at once.
    setVisible(_available);
    redraw();
}

void ChatPageAiTray::toggle() {
    if (!_in.controller) return;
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
    if (shown) _in.controller->setTrayConversationId(_in.conversationId);
    if (_toggle) _toggle->setTrayShown(shown);
    // Contents are set before the switch starts, so the tray fades in already filled. When closing
    // they are left alone, and it fades out with what it last showed.
    if (shown) {
        const QWidget *window = (_in.page ? _in.page : this)->window();
        const ChatUiMainMetrics metrics = resolveChatUiMainMetrics(window->width(), window->height());
        _tray->setMargins(metrics.horizontalMargin, metrics.spacing);
        _tray->setMaxHeight(maxHeight());
        _tray->setView(_in.controller->trayView(_in.conversationId));
    }
    redrawOwner(shown);
    switchTray(shown);
    // Shown for a conversation whose suggestions are not the ones held: they are loaded.
    if (shown && !_in.controller->loading && _in.controller->loadedConversationId != _in.conversationId)
        loadSuggestions(_in.conversationId);
}

SupportAiToggleButton *ChatPageAiTray::toggleForRail() {
    _toggleInRail = true;
    _toggleRow->hide();
    return _toggle;
}

void ChatPageAiTray::reclaimToggle() {
    _toggleInRail = false;
    // Adding it to the layout also makes the row its parent again. The pointer is tested because
    // the toggle may have been destroyed while in the rail.
    if (_toggle) _toggleRowLayout->addWidget(_toggle);
    _toggleRow->show();
}

double ChatPageAiTray::trayOpacity() const { return _fade ? _fade->opacity() : 1.0; }

// Called at every redraw, so a repeated request must not restart a running fade. `_trayIn` is the
// target, not what is on screen: a closing tray stays visible until finishSwitch().
void ChatPageAiTray::switchTray(bool in) {
    if (in == _trayIn && !switching()) {
        _tray->setVisible(in);
        return;
    }
    if (in == _trayIn) return; // already on its way there
    _trayIn = in;
    // Turned back mid-way: from where the opacity is, for the time that part takes.
    const double from = _fade ? _fade->opacity() : (in ? 0.0 : 1.0);
    const double to = in ? 1.0 : 0.0;
    if (ui::motion::isInstant() || !isVisible()) {
        finishSwitch();
        return;
    }
    if (!_fade) {
        _fade = new QGraphicsOpacityEffect(_tray);
        _tray->setGraphicsEffect(_fade);
    }
    // Set before the tray is shown, because a new Qt opacity effect starts at 0.7 and would flash
    // at that value.
    _fade->setOpacity(from);
    _tray->setVisible(true);
    _switchFrom = from;
    _switchTo = to;
    // Keeps the speed constant. A full fade takes 220,000 µs; one reversed while opening at
    // opacity 0.25 has 0.25 left to go and takes 55,000 µs.
    _switchMicros = qint64(double(kSwitchMicros) * std::abs(to - from));
    _switchStart = clock().monotonicMicros();
    QPointer<ChatPageAiTray> self(this);
    _switchTimer = clock().periodic(16'000, [self]() {
        if (self) self->stepSwitch();
    });
}

void ChatPageAiTray::stepSwitch() {
    const qint64 elapsed = clock().monotonicMicros() - _switchStart;
    // Progress follows elapsed time, not the number of ticks, so late ticks don't lengthen the
    // fade. The duration is zero when a tray is closed before its first opening step (from 0 to
    // 0); it then ends at the next tick without dividing by zero.
    const double t = _switchMicros > 0 ? std::min(1.0, double(elapsed) / double(_switchMicros)) : 1.0;
    if (_fade) _fade->setOpacity(_switchFrom + (_switchTo - _switchFrom) * t);
    if (t >= 1.0) finishSwitch();
}

void ChatPageAiTray::finishSwitch() {
    _switchTimer.cancel();
    // Painting through an effect costs every frame: none is kept once the switch is over.
    if (_fade) {
        // Qt deletes the effect when it is removed from the widget, so `_fade` has to be cleared
        // with it.
        _tray->setGraphicsEffect(nullptr);
        _fade = nullptr;
    }
    _tray->setVisible(_trayIn);
}

// Follows the page's height while the tray is open; a closed tray gets its limit from redraw()
// when it opens. The event is passed on, so the page still handles its own resize.
bool ChatPageAiTray::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _in.page && event->type() == QEvent::Resize && trayShown()) _tray->setMaxHeight(maxHeight());
    return QWidget::eventFilter(watched, event);
}

} // namespace kavelin::message
