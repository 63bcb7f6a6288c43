#pragma once

#include "chat_models/message.h"
#include "chat_media/chat_resolved_media.h"
#include "bubbles/bubble_actions.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// The person-detection window on an image message.

// The images of a message the tool can work on (its media of kind image).
QList<ChatResolvedMedia> formReferenceImagesOf(const Message &message);

// The bubble menu's "Détecter la personne": only for a message with at least one image that is
// neither deleted nor still in the outbox. Choosing it opens the window after the current frame,
// while `context` is still there.
std::optional<BubbleMenuExtraEntry> formReferenceMenuEntry(QWidget *context, const Message &message);

// Builds the window's content; it receives the window's close action.
using FormReferencePopupBuilder = std::function<QWidget *(std::function<void()> close)>;

// A movable window over the conversation that leaves the rest of the window usable. Shown only
// while `context`'s conversation popup lease is active (refused at once without one); at most
// one in the whole program (a new one closes the open one); closed by Escape inside it, and
// within 250 ms once the context, its lease or its route is gone. Completes once closed.
Task<void> showFormReferencePopup(QPointer<QWidget> context, FormReferencePopupBuilder builder);
// The window with the detection dialog of `message` and its images.
Task<void> showFormReferenceDialog(QPointer<QWidget> context, Message message, QList<ChatResolvedMedia> images);

// The content of the open window, if any (tests and checks).
QWidget *openFormReferenceWindow();

} // namespace kavelin::message
