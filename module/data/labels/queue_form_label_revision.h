#pragma once

#include <QObject>

namespace kavelin::message {

// How many label saves this process has seen: the queue form's lists compare it with the value
// they read their labels at, and read them again once it moved.
class QFormLabelRevision final : public QObject {
    Q_OBJECT
public:
    static QFormLabelRevision &instance();

    int changed() const { return _changed; }
    // Adds one, tells the listeners, and gives the value it had before.
    static int saved();

signals:
    void changedTo(int revision);

private:
    int _changed = 0;
};

} // namespace kavelin::message
