#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "message/team_inbox/cache/records/kavelin_cache_purge_request.h"

#include <QList>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QCheckBox;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

using namespace kavelin::widgets;

// The content of the purge dialog: how old data must be to go (30 minutes by default) and which
// caches to clean; "Vider" only while at least one cache is chosen.
class KavelinCachePurgeDialogContent final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinCachePurgeDialogContent(QWidget *parent = nullptr);

    CachePurgeRequest request() const;
    // The ages offered, in order.
    static QList<qint64> ageChoicesMicros();

    void chooseAge(int index);
    QCheckBox *conversationsToggle() const { return _conversations; }
    QCheckBox *messagesToggle() const { return _messages; }
    QCheckBox *metaToggle() const { return _meta; }
    QzGlassButton *cancelButton() const { return _cancel; }
    QzGlassButton *confirmButton() const { return _confirm; }

signals:
    void confirmed(const CachePurgeRequest &request);
    void cancelled();

private:
    void refresh();
    QList<QzGlassButton *> _ages;
    int _age = 0;
    QCheckBox *_conversations;
    QCheckBox *_messages;
    QCheckBox *_meta;
    QzGlassButton *_cancel;
    QzGlassButton *_confirm;
};

// Shows the dialog over `context`'s window: the request on "Vider", nothing when cancelled or
// dismissed.
Task<std::optional<CachePurgeRequest>> showKavelinCachePurgeDialog(QWidget *context);

} // namespace kavelin::message
