/*
 * Turns timed presses into composer actions: two close presses in the text field, or two quick
 * presses of the add button, ask for the country suggestions, while a lone add-button press opens
 * the options once its timer runs out. The last press and the running timer are kept in `_state`,
 * so each handler depends on what the previous call left there. The option list is built afresh
 * from the bar's callbacks at each opening, then goes to the configured presenter or, without one,
 * out through a signal.
 */
#include "composer/composer_controller.h"

#include <QLineF>

namespace kavelin::message {

// The gestures of the input row, the "+" button's single and double press and the options it
// opens.

void ComposerController::handleComposerPointerDown(const ComposerPointerDown &event) {
    if (bar().mouseOnlyGestures && !event.fromMouse) return;
    _support.refocusInput();
    if (!event.insideTextField) return;
    const qint64 nowMs = _support.clock().monotonicMicros() / 1000;
    const std::optional<QPointF> previousPosition = _state.lastPointerDownPosition;
    const std::optional<qint64> previousAt = _state.lastPointerDownAtMs;
    // The press is stored before the tests below, so one that comes too late or too far away still
    // counts as the first of the next pair.
    _state.lastPointerDownPosition = event.position;
    _state.lastPointerDownAtMs = nowMs;
    if (!previousPosition || !previousAt) return;
    if (nowMs - *previousAt > doubleTapWindowMs) return;
    if (QLineF(*previousPosition, event.position).length() > doubleTapSlop) return;
    openCountrySuggestionsManually();
}

Task<void> ComposerController::focusComposerInput() {
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig::Guard guard = bar().beforeFocus;
    const bool allowed = guard ? co_await guard() : true;
    if (!self || !allowed || !mounted()) co_return;
    emit focusRequested();
}

void ComposerController::handleAddButtonPress() {
    if (_state.addButtonTapTimer.isActive()) {
        _state.addButtonTapTimer.cancel();
        openCountrySuggestionsManually();
        return;
    }
    // A single press acts only after this wait, since until then a second press can still cancel
    // it and ask for the countries instead.
    _state.addButtonTapTimer = _support.clock().singleShot(addButtonDoubleTapMicros, [this]() {
        _state.addButtonTapTimer = Timer();
        openComposerOptionsSheet();
    });
}

QList<ComposerOptionItem> ComposerController::composerOptionItems() {
    QPointer<ComposerController> self = this;
    QList<ComposerOptionItem> items;
    if (bar().onOpenChatAutomation) {
        items.append({QStringLiteral("chat-composer-options-automation"), QStringLiteral("Chat Automatisation"),
                      QStringLiteral("Configurer les sequences de cette workspace"), QStringLiteral("automation"),
                      [self]() -> void {
                          if (!self) return;
                          // The owner is passed as a parameter, not captured: a coroutine keeps
                          // its parameters across a suspension, while captures would go with the
                          // temporary lambda.
                          [](QPointer<ComposerController> owner) -> Task<void> {
                              const ChatInputBarConfig::Guard guard = owner->bar().beforeAutomationGesture;
                              // Without a guard the automation stays closed, the reverse of
                              // focusComposerInput(), where a missing guard allows the focus.
                              const bool allowed = guard ? co_await guard() : false;
                              if (!owner || !allowed) co_return;
                              if (owner->bar().onOpenChatAutomation) owner->bar().onOpenChatAutomation();
                          }(self);
                      }});
    }
    // An entry is offered only with the action it runs: none does nothing.
    if (bar().onPickGallery)
        items.append({QStringLiteral("chat-composer-options-gallery"), QStringLiteral("Galerie / Fichier"), QString(),
                      QStringLiteral("gallery"), [self]() {
                          if (self && self->bar().onPickGallery) self->bar().onPickGallery();
                      }});
    if (bar().onAttachFile)
        items.append({QStringLiteral("chat-composer-options-attachment"), QStringLiteral("Piece jointe"), QString(),
                      QStringLiteral("attachment"), [self]() {
                          if (self && self->bar().onAttachFile) self->bar().onAttachFile();
                      }});
    return items;
}

Task<void> ComposerController::openComposerOptionsSheet() {
    dismissCountrySuggestions(true, false);
    const ChatInputBarConfig::OptionsPresenter presenter = bar().optionsPresenter;
    const QList<ComposerOptionItem> items = composerOptionItems();
    if (presenter) {
        co_await presenter(_support.viewContext(), _support.optionsAnchor(), items);
        co_return;
    }
    emit optionsRequested(items);
}

} // namespace kavelin::message
