/*
 * Keeps the table of time-filter presets and turns a chosen one into a concrete range. A stored
 * key goes through the lookup to reach its entry, and the entry then passes that key, with an
 * instant and an optional zone, to the shared timezone contract, which does the date arithmetic.
 * The table is fixed once built, and its order matters twice: it is the menu's order, and the
 * fallback is picked by position.
 */
#include "support_inbox/support_inbox_date_filter.h"

namespace kavelin::message {

// Built on the first call and kept until the program ends, so the references that byKey gives out
// stay valid.
const QList<SupportInboxDateFilter> &SupportInboxDateFilter::all() {
    // An entry put ahead of "last_2h" would shift it from index 1 and so change the fallback of
    // byKey.
    static const QList<SupportInboxDateFilter> presets = {
        {QStringLiteral("last_60m"), QStringLiteral("60 min"), QStringLiteral("60m")},
        {QStringLiteral("last_2h"), QStringLiteral("2 h"), QStringLiteral("2h")},
        {QStringLiteral("last_4h"), QStringLiteral("4 h"), QStringLiteral("4h")},
        {QStringLiteral("last_6h"), QStringLiteral("6 h"), QStringLiteral("6h")},
        {QStringLiteral("last_12h"), QStringLiteral("12 h"), QStringLiteral("12h")},
        {QStringLiteral("last_16h"), QStringLiteral("16 h"), QStringLiteral("16h")},
        {QStringLiteral("last_24h"), QStringLiteral("24 h"), QStringLiteral("24h")},
        {QStringLiteral("last_48h"), QStringLiteral("48 dernières heures"), QStringLiteral("48h")},
        {QStringLiteral("last_72h"), QStringLiteral("72 dernières heures"), QStringLiteral("72h")},
        {QStringLiteral("today"), QStringLiteral("Aujourd'hui"), QStringLiteral("Auj.")},
        {QStringLiteral("yesterday"), QStringLiteral("Hier"), QStringLiteral("Hier")},
        {QStringLiteral("day_before_yesterday"), QStringLiteral("Avant-hier"), QStringLiteral("J-2")},
        {QStringLiteral("before_before_yesterday"), QStringLiteral("Avant avant-hier"), QStringLiteral("J-3")},
        {QStringLiteral("last_7d"), QStringLiteral("7 derniers jours"), QStringLiteral("7J")},
        {QStringLiteral("this_week"), QStringLiteral("Cette semaine"), QStringLiteral("Sem.")},
        {QStringLiteral("last_week"), QStringLiteral("Semaine passée"), QStringLiteral("S-1")},
        {QStringLiteral("last_14d"), QStringLiteral("14 derniers jours"), QStringLiteral("14J")},
        {QStringLiteral("this_month"), QStringLiteral("Ce mois"), QStringLiteral("Mois")},
        {QStringLiteral("last_month"), QStringLiteral("Mois passé"), QStringLiteral("M-1")},
        {QStringLiteral("last_30d"), QStringLiteral("30 derniers jours"), QStringLiteral("30J")},
        {QStringLiteral("last_60d"), QStringLiteral("60 derniers jours"), QStringLiteral("60J")},
        {QStringLiteral("last_3mo"), QStringLiteral("3 derniers mois"), QStringLiteral("3M")},
        {QStringLiteral("last_6mo"), QStringLiteral("6 derniers mois"), QStringLiteral("6M")},
        {QStringLiteral("last_12mo"), QStringLiteral("12 derniers mois"), QStringLiteral("12M")},
        {QStringLiteral("all"), QStringLiteral("Toutes"), QStringLiteral("Tout")},
    };
    return presets;
}

const SupportInboxDateFilter &SupportInboxDateFilter::byKey(const QString &key) {
    const QList<SupportInboxDateFilter> &presets = all();
    for (const SupportInboxDateFilter &preset : presets)
        if (preset.key == key) return preset;
    // Index 1 is "last_2h". An empty key lands here, and so does "LAST_2H", since the comparison
    // is exact.
    return presets[1];
}

KavelinResolvedRange SupportInboxDateFilter::resolve(Instant now, const std::optional<QString> &timezone) const {
    // Only the key decides the range; changing a label never moves it.
    return KavelinTimezoneContract::instance().resolvePresetRange(now, key, timezone);
}

} // namespace kavelin::message
