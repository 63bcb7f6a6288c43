#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "plugin_api/subscription.h"
#include "runtime/json/json.h"
#include "supabase/answer.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <optional>

class QVBoxLayout;
class QToolButton;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The texts and choices of the owner's reminder settings.
namespace queue_payment_panel {
// The listed choices plus `current`, without duplicates, ascending.
QList<int> choices(QList<int> listed, int current);
QString hourText(int hour);         // "06 h"
QString followUpText(int count);    // "1 rappel", "3 rappels"
QString gapText(int hours);         // "24 heures"
QString templateStateLabel(const QString &state);
QString promiseKindLabel(const QString &kind); // empty for an unknown kind
QString planReasonLabel(const QString &reason);
} // namespace queue_payment_panel

// "Relance Queue Payment": the owner's settings and status of the automatic payment reminders the
// backend sends to customers who promised to pay. Reads nothing until first opened, reads again
// at every opening; a save sends the version last read and shows the stored settings read back.
// A change of signed-in user empties it and drops any answer still on its way.
class SupportAiQueuePaymentPanel final : public QFrame {
    Q_OBJECT
public:
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;

    explicit SupportAiQueuePaymentPanel(supabase::SupabaseClient *backend = nullptr, QWidget *parent = nullptr);
    ~SupportAiQueuePaymentPanel() override;

    // Opening reads; closing only folds the card.
    void setExpanded(bool expanded);
    bool expanded() const { return _expanded; }
    // "Actualiser" and "Enregistrer".
    void refresh() { load(false); }
    void save() { load(true); }

    // The state, as shown.
    bool busy() const { return _busy; }
    bool showsData() const;
    const std::optional<QString> &message() const { return _message; }
    bool remindersEnabled() const { return _enabled; }
    int dailyHour() const { return _dailyHour; }
    int maxFollowUps() const { return _maxFollowUps; }
    int minimumGapHours() const { return _minimumGapHours; }
    void setRemindersEnabled(bool enabled);
    void setDailyHour(int hour);
    void setMaxFollowUps(int count);
    void setMinimumGapHours(int hours);

signals:
    // A read or save ended and its result (or failure) is shown.
    void loaded();

private:
    std::optional<QString> actor() const;
    Task<void> load(bool save);
    void subscribeOnce();
    void rebuild();
    void fill(QVBoxLayout *body);

    supabase::SupabaseClient *_backend = nullptr;
    std::optional<supabase::Answer> _data; // the last answer read, its views shown
    bool _busy = false;
    bool _enabled = false;
    bool _expanded = false;
    int _dailyHour = 10;
    int _maxFollowUps = 3;
    int _minimumGapHours = 24;
    int _loadNumber = 0;
    std::optional<QString> _message;
    std::optional<QString> _loadedActor;
    std::optional<QString> _readingFor; // the user of the latest load
    std::optional<Subscription> _auth;

    QToolButton *_header = nullptr;
    QWidget *_body = nullptr;
};

} // namespace kavelin::message
