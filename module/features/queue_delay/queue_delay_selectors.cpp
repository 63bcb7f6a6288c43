/*
 * Turns countries and lead sources into rows for two glass drop-downs and hands the user's choice
 * to a callback. Country codes are trimmed and upper-cased on both sides of a comparison, so " cm"
 * matches "CM". Each `setSelection` sets the menu's rows and the closed field together; the
 * country menu gets a function that builds its rows, the source menu a finished list. The choice
 * comes back as the row's value: the code as text, or the source as an int.
 */
#include "queue_delay/queue_delay_selectors.h"

#include "queue_delay/queue_delay_source_marks.h"
#include "queue_delay_values/relance_values.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/app_flag.h"

#include <QPainter>
#include <QPointer>

namespace kavelin::relance {

namespace selectors_detail {

// Shared by the menu rows and the closed field, which differ in `gap`. With iso2 " cm" and the
// name "Cameroun" the value is "CM", the text "Cameroun (CM)" and the key
// "queue_delay_country_cm".
QueueDelayGlassDropdownEntry countryEntry(const RelanceCountryOption &option, const QString &name, int gap, const QWidget *widget) {
    QueueDelayGlassDropdownEntry entry;
    const QString code = option.iso2.trimmed().toUpper();
    entry.value = code;
    entry.text = name + QStringLiteral(" (") + code + QLatin1Char(')');
    entry.key = QStringLiteral("queue_delay_country_") + code.toLower();
    entry.markSize = widgets::kAppFlagSize;
    entry.markGap = gap;
    // The paint function may outlive the widget, so it holds a QPointer, which turns null when the
    // widget is destroyed; the colour is then grey, as it is when no widget was given.
    // QPointer<QWidget> takes a non-const pointer, hence the cast.
    QPointer<QWidget> where(const_cast<QWidget *>(widget));
    entry.mark = [code, where](QPainter &p, const QRectF &box) {
        widgets::drawAppFlag(p, box.topLeft().toPoint(), code, where ? theme::kavelinThemeOf(where.data()).muted() : QColor(Qt::gray));
    };
    return entry;
}

} // namespace selectors_detail

RelanceCountryOption queueDelaySelectedCountry(const QList<RelanceCountryOption> &options, const QString &code) {
    const QString wanted = code.trimmed().toUpper();
    for (const RelanceCountryOption &option : options)
        if (option.iso2.trimmed().toUpper() == wanted) {
            // A copy, so that the resolved name does not reach the caller's list.
            RelanceCountryOption shown = option;
            shown.name = relanceResolvedCountryName(option.name, code);
            return shown;
        }
    // No option has that code: the field still gets something to show, without a currency.
    RelanceCountryOption missing;
    missing.iso2 = wanted;
    missing.name = relanceCountryNameForIso2(code);
    missing.currency = std::nullopt;
    return missing;
}

QList<RelanceCountryOption> queueDelayCountryOptions(const QList<RelanceCountryOption> &loaded, const QString &code, const QString &name,
                                                     const std::optional<QString> &currency) {
    QList<RelanceCountryOption> options = loaded.isEmpty() ? relanceBuiltInCountries() : loaded;
    const QString wanted = code.trimmed().toUpper();
    // Without this return a blank code would append a row with no code.
    if (wanted.isEmpty()) return options;
    // A listed code ends the search with the list unchanged: `name` and `currency` are then
    // ignored in favour of the option's own. With CM and SN loaded, "sn" returns those two, while
    // "ga" goes on to give CM, SN, GA.
    for (const RelanceCountryOption &option : options)
        if (option.iso2.trimmed().toUpper() == wanted) return options;
    RelanceCountryOption chosen;
    chosen.iso2 = wanted;
    chosen.name = name;
    chosen.currency = currency;
    options << chosen;
    return options;
}

QList<QueueDelayGlassDropdownEntry> queueDelayCountryEntries(const QList<RelanceCountryOption> &options, const QString &code,
                                                             const QWidget *widget) {
    QList<QueueDelayGlassDropdownEntry> entries;
    const QString wanted = code.trimmed().toUpper();
    for (const RelanceCountryOption &option : options) {
        QueueDelayGlassDropdownEntry entry = selectors_detail::countryEntry(option, option.name, 10, widget);
        // Options that share the chosen code are all marked, as nothing here removes duplicates.
        entry.selected = option.iso2.trimmed().toUpper() == wanted;
        entries << entry;
    }
    return entries;
}

QueueDelayGlassDropdownEntry queueDelaySourceEntry(QueueDelayLeadSource source, bool selected) {
    QueueDelayGlassDropdownEntry entry;
    // Stored as a plain int because QueueDelaySourceSelector reads it back with `toInt` and casts
    // it to the enum.
    entry.value = QVariant::fromValue(int(source));
    entry.text = queueDelayLeadSourceLabel(source);
    entry.key = QStringLiteral("queue_delay_source_") + queueDelayLeadSourceWire(source);
    // The same side that the painter uses, so the mark is drawn at its full size in this box.
    const int side = queueDelayLeadSourceMarkSide(source);
    entry.markSize = QSize(side, side);
    entry.mark = [source](QPainter &p, const QRectF &box) { paintQueueDelayLeadSourceMark(p, source, box); };
    entry.selected = selected;
    entry.checkColor = queueDelayLeadSourceColor(source);
    entry.weight = 600;
    entry.selectedWeight = 800;
    return entry;
}

QList<QueueDelayGlassDropdownEntry> queueDelaySourceEntries(QueueDelayLeadSource selected) {
    QList<QueueDelayGlassDropdownEntry> entries;
    for (QueueDelayLeadSource source : queueDelayLeadSources()) entries << queueDelaySourceEntry(source, source == selected);
    return entries;
}

QueueDelayCountrySelector::QueueDelayCountrySelector(std::function<void(QString)> onChanged, QWidget *parent)
    : QueueDelayGlassDropdown(QStringLiteral("Choisir un pays"), kMenuWidth, parent) {
    setObjectName(QStringLiteral("queue_delay_country_selector"));
    // The callback moves into the connection, which ends with the selector. It is tested before
    // the call because an empty std::function throws when called.
    connect(this, &QueueDelayGlassDropdown::selected, this, [onChanged = std::move(onChanged)](const QVariant &value) {
        if (onChanged) onChanged(value.toString().toUpper());
    });
}

void QueueDelayCountrySelector::setSelection(const QString &code, const QList<RelanceCountryOption> &options) {
    // The function owns copies of the options and the code, so the caller's list may change or go
    // away afterwards. It also captures the selector, whose theme colours the fallback code.
    setEntrySource([options, code, this]() { return queueDelayCountryEntries(options, code, this); });
    const RelanceCountryOption chosen = queueDelaySelectedCountry(options, code);
    // The closed field sets its flag 7 from the text, against 10 in the menu, and shows the
    // resolved name where the menu rows keep the option's own.
    setCurrent(selectors_detail::countryEntry(chosen, chosen.name, 7, this));
}

QueueDelaySourceSelector::QueueDelaySourceSelector(std::function<void(QueueDelayLeadSource)> onChanged, QWidget *parent)
    : QueueDelayGlassDropdown(QStringLiteral("Choisir la source du client"), kMenuWidth, parent) {
    setObjectName(QStringLiteral("queue_delay_source_selector"));
    connect(this, &QueueDelayGlassDropdown::selected, this, [onChanged = std::move(onChanged)](const QVariant &value) {
        if (onChanged) onChanged(QueueDelayLeadSource(value.toInt()));
    });
}

void QueueDelaySourceSelector::setSelection(QueueDelayLeadSource source) {
    setEntries(queueDelaySourceEntries(source));
    // The current source is marked in the list above, but not in the entry of the closed field.
    setCurrent(queueDelaySourceEntry(source, false));
}

} // namespace kavelin::relance
