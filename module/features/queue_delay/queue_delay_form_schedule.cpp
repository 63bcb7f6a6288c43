// The due schedule of the form: a calendar day, optionally a time of day.
#include "queue_delay/queue_delay_form_controller.h"

namespace kavelin::relance {

// Both parts are padded to two digits and seconds are dropped, so 9:05:40 reads "09h05".
QString formatQueueDelayTime(const QTime &time) {
    return QStringLiteral("%1h%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// The conversion to local time comes before the day is taken: 23:30 UTC on 1 March is 2 March in a
// zone one hour ahead. The result is local midnight, the form in which this code stores
// `_s.dueDate`.
QDateTime QueueDelayFormController::dateOnly(const QDateTime &value) const {
    const QDate day = value.toLocalTime().date();
    return QDateTime(day, QTime(0, 0), Qt::LocalTime);
}

QDateTime QueueDelayFormController::dateTimeWithTime(const QDateTime &date, const QTime &time) const {
    return QDateTime(dateOnly(date).date(), QTime(time.hour(), time.minute()), Qt::LocalTime);
}

// A moment needs both parts. A day without a time gives nothing here, not midnight, so it can't
// pass for a due time of 00:00.
std::optional<QDateTime> QueueDelayFormController::selectedDueAt() const {
    if (!_s.dueTime || !_s.dueDate) return std::nullopt;
    return dateTimeWithTime(*_s.dueDate, *_s.dueTime);
}

QString QueueDelayFormController::dateParam(const QDateTime &value) {
    const QDate day = value.toLocalTime().date();
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month(), 2, 10, QLatin1Char('0')).arg(day.day(), 2, 10, QLatin1Char('0'));
}

QString QueueDelayFormController::formatDueSchedule() const {
    if (!_s.dueDate) return QStringLiteral("—");
    QString text = formatDateShort(*_s.dueDate);
    if (_s.dueTime) text += QLatin1Char(' ') + formatQueueDelayTime(*_s.dueTime);
    return text;
}

QTime QueueDelayFormController::currentHourTime() const { return QTime(nowLocal().time().hour(), 0); }

// Loads the entry's schedule unless the user has already edited it; `force` overrides that. Unlike
// the edits below, it neither marks the schedule as touched nor calls `rebuild()`.
void QueueDelayFormController::applyDueScheduleFromEntry(const QueueDelayEntry &entry, bool force) {
    if (!force && _s.dueScheduleTouched) return;
    if (!entry.dueAt) {
        // An unreadable due date stays unknown: the agent chooses a day before saving.
        _s.dueDate = entry.dueDate ? std::optional<QDateTime>(dateOnly(*entry.dueDate)) : std::nullopt;
        // A time left from before would otherwise pair with the new day in `selectedDueAt()`.
        _s.dueTime.reset();
        return;
    }
    const QDateTime local = entry.dueAt->toLocalTime();
    _s.dueDate = dateOnly(local);
    _s.dueTime = QTime(local.time().hour(), local.time().minute());
}

void QueueDelayFormController::shiftDueDateByDays(int days) {
    // Calendar days: a shift across a change of daylight saving time still moves whole days.
    const QDate from = dateOnly(_s.dueDate.value_or(nowLocal())).date();
    _s.dueDate = QDateTime(from.addDays(days), QTime(0, 0), Qt::LocalTime);
    _s.dueScheduleTouched = true;
    rebuild();
}

void QueueDelayFormController::resetDueDateToToday() {
    _s.dueDate = dateOnly(nowLocal());
    _s.dueScheduleTouched = true;
    rebuild();
}

// Works on day and time together so that the day follows across midnight: 23:30 on 4 May plus one
// hour gives 00:30 on 5 May. With no time set it starts from the current full hour, so +1 at 14:47
// gives 15:00, and an unset day becomes a set one.
void QueueDelayFormController::shiftDueTimeByHours(int hours) {
    const QTime base = _s.dueTime.value_or(currentHourTime());
    const QDateTime moment = dateTimeWithTime(_s.dueDate.value_or(nowLocal()), base).addSecs(qint64(hours) * 3600);
    _s.dueDate = dateOnly(moment);
    _s.dueTime = QTime(moment.time().hour(), moment.time().minute());
    _s.dueScheduleTouched = true;
    rebuild();
}

Task<void> QueueDelayFormController::pickDate() {
    QPointer<QueueDelayFormController> self = this;
    if (!_in.pickDate) co_return;
    const QDateTime now = nowLocal();
    const QDate first = now.addSecs(-31536000).date();
    const QDate last = now.addSecs(31536000).date();
    // A day outside the range opens the picker on the nearest day it offers.
    const QDate initial = std::clamp(dateOnly(_s.dueDate.value_or(now)).date(), first, last);
    const std::optional<QDate> chosen = co_await _in.pickDate(initial, first, last);
    // The controller may be gone once the picker returns, so `self` is tested before any member is
    // read. A cancelled pick leaves the schedule and its touched flag as they were.
    if (!chosen || !self || !self->_mounted) co_return;
    _s.dueDate = QDateTime(*chosen, QTime(0, 0), Qt::LocalTime);
    _s.dueScheduleTouched = true;
    rebuild();
}

// Sets the time only: if no day is chosen yet, `selectedDueAt()` still gives nothing.
Task<void> QueueDelayFormController::pickTime() {
    QPointer<QueueDelayFormController> self = this;
    if (!_in.pickTime) co_return;
    const std::optional<QTime> chosen = co_await _in.pickTime(_s.dueTime.value_or(currentHourTime()));
    if (!chosen || !self || !self->_mounted) co_return;
    _s.dueTime = QTime(chosen->hour(), chosen->minute());
    _s.dueScheduleTouched = true;
    rebuild();
}

} // namespace kavelin::relance
