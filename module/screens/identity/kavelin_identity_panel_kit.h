#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

class QVBoxLayout;
class QWidget;

namespace kavelin::shell {
class KavelinShellLabel;
}

namespace kavelin::identity {

// What the identity panels share: their centred states and the way their dialogs open.

// Puts `next` in `layout` in the place of `current`, which is hidden at once and deleted later
// (the form whose success replaced it may still be on its way out).
void identityReplaceContent(QVBoxLayout *layout, QPointer<QWidget> &current, QWidget *next);
// A centred text that wraps at a width of its own.
shell::KavelinShellLabel *identityCentredText(const QString &text);
// A centred text over an outlined button running `onPressed` (the failed states).
QWidget *identityRetryView(const QString &text, const QString &button, const QString &objectName,
                           std::function<void()> onPressed);
// A centred progress ring in the look's primary colour.
QWidget *identityBusyView(const QWidget *themed);

// Shows the dialog that `build` makes (its content is put on a popup surface at most `maxWidth`
// wide) over `context`, inside the page's own overlay; `build` gets a function that closes the
// dialog with a value. A context that goes away (another generation, a sign-out) closes its
// dialog without a result.
using IdentityDialogBuilder = std::function<QWidget *(std::function<void(QVariant)> close)>;
Task<QVariant> showIdentityDialog(QWidget *context, IdentityDialogBuilder build, int maxWidth);

} // namespace kavelin::identity
