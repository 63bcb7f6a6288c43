#pragma once

#include "inbox_screen/kavelin_mature_notice_data.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QVariant>
#include <optional>

namespace kavelin::mature_workspace {

// Holds the screen's current notice: a newer one replaces it at once, it goes away by itself
// after its duration, and binding another scope (another open conversation) drops it silently.
class KavelinMatureNoticeController final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultDurationMicros = seconds(4);

    explicit KavelinMatureNoticeController(Clock *clock = nullptr, QObject *parent = nullptr);
    ~KavelinMatureNoticeController() override;

    const std::optional<KavelinMatureNoticeData> &current() const { return _current; }
    qint64 sequence() const { return _sequence; }
    const QVariant &boundScope() const { return _scope; }

    // A blank message does nothing (not even the sequence moves).
    void show(const QString &message, KavelinMatureNoticeOptions options = {});
    // Clears the notice; notifies only when there was one.
    void dismiss();
    // Another scope clears the notice without notifying; an equal one changes nothing.
    void bindScope(const QVariant &scope);
    void dispose();

signals:
    void changed();

private:
    Clock *_clock;
    std::optional<KavelinMatureNoticeData> _current;
    Timer _timer;
    qint64 _sequence = 0;
    QVariant _scope;
    bool _disposed = false;
};

} // namespace kavelin::mature_workspace
