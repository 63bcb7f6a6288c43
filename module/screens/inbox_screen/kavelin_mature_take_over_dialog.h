#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QString>
#include <QWidget>

class QLabel;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::mature_workspace {

using namespace kavelin::widgets;

// The question asked before a send takes a colleague's conversation: "Annuler" or
// "Prendre la conversation".
class KavelinMatureTakeOverContent final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureTakeOverContent(const QString &ownerName, QWidget *parent = nullptr);

    // The sentence for an owner's name (a generic one when the name is empty).
    static QString question(const QString &ownerName);

    QLabel *questionLabel() const { return _question; }
    QzGlassButton *cancelButton() const { return _cancel; }
    QzGlassButton *confirmButton() const { return _confirm; }

signals:
    void answered(bool take);

private:
    QLabel *_question;
    QzGlassButton *_cancel;
    QzGlassButton *_confirm;
};

// Shows the question over `context`'s window; yes only on "Prendre la conversation".
Task<bool> showKavelinMatureTakeOverDialog(QWidget *context, QString ownerName);

} // namespace kavelin::mature_workspace
