#pragma once

#include "queue_delay/queue_delay_glass_dropdown.h"
#include "queue_delay/relance_records.h"

#include <functional>

namespace kavelin::relance {

// The country shown in the closed field: the first option of that code (any case), its name
// resolved against the code; else the code in upper case with the name known for it.
RelanceCountryOption queueDelaySelectedCountry(const QList<RelanceCountryOption> &options, const QString &code);
// What the form's country selector offers: the loaded countries, else the built-in ones; the
// chosen code (any case) when missing from them appended, with its name and `currency` (the
// current price's).
QList<RelanceCountryOption> queueDelayCountryOptions(const QList<RelanceCountryOption> &loaded, const QString &code, const QString &name,
                                                     const std::optional<QString> &currency);
// One row per option, in the given order: the flag, "name (CODE)", the chosen code marked (the
// fallback code of a missing flag in `widget`'s muted colour).
QList<QueueDelayGlassDropdownEntry> queueDelayCountryEntries(const QList<RelanceCountryOption> &options, const QString &code,
                                                             const QWidget *widget = nullptr);
// The nine lead sources in their fixed order, keyed "queue_delay_source_" and the wire text.
QList<QueueDelayGlassDropdownEntry> queueDelaySourceEntries(QueueDelayLeadSource selected);
QueueDelayGlassDropdownEntry queueDelaySourceEntry(QueueDelayLeadSource source, bool selected);

// "Pays": a glass drop-down of country codes (menu 300 wide); a choice calls `onChanged` with the
// upper-case code.
class QueueDelayCountrySelector final : public QueueDelayGlassDropdown {
public:
    static constexpr int kMenuWidth = 300;
    explicit QueueDelayCountrySelector(std::function<void(QString code)> onChanged, QWidget *parent = nullptr);
    void setSelection(const QString &code, const QList<RelanceCountryOption> &options);
};

// "Source du client": a glass drop-down of the lead sources (menu 320 wide).
class QueueDelaySourceSelector final : public QueueDelayGlassDropdown {
public:
    static constexpr int kMenuWidth = 320;
    explicit QueueDelaySourceSelector(std::function<void(QueueDelayLeadSource)> onChanged, QWidget *parent = nullptr);
    void setSelection(QueueDelayLeadSource source);
};

} // namespace kavelin::relance
