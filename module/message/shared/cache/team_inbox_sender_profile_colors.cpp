/*
 * Finds the colour configured for a sender code, and derives a stable one from the code itself for
 * use when none is configured. Stored keys and lookups go through the same trimming and
 * upper-casing, so both must change together.
 */
#include "message/shared/cache/team_inbox_sender_profile_colors.h"

#include "runtime/composition/composition_slot.h"

#include <array>

namespace kavelin::message {

TeamInboxSenderProfileColorCache &TeamInboxSenderProfileColorCache::instance() {
    return CompositionSlot<TeamInboxSenderProfileColorCache>::get();
}

std::optional<QString> TeamInboxSenderProfileColorCache::resolveHex(const QString &code) {
    const auto &map = instance()._hexByCode;
    const auto found = map.constFind(code.trimmed().toUpper());
    if (found == map.constEnd() || found->trimmed().isEmpty()) return std::nullopt;
    return found->trimmed();
}

void TeamInboxSenderProfileColorCache::setSnapshot(const QHash<QString, QString> &hexByCode) {
    _hexByCode.clear();
    for (auto it = hexByCode.cbegin(); it != hexByCode.cend(); ++it) _hexByCode.insert(it.key().trimmed().toUpper(), it.value());
    ++_version;
    emit versionChanged(_version);
}

QString stableFallbackColorForCode(const QString &code) {
    static const std::array<const char *, 8> palette = {"#0EA5E9", "#22C55E", "#F59E0B", "#A855F7",
                                                        "#EF4444", "#14B8A6", "#6366F1", "#F97316"};
    qint64 h = 0;
    // The modulo keeps h below 2^31, so the next h * 31 fits in 64 bits and the index stays
    // non-negative; "B" (66) gives 66 % 8 = 2, which is "#F59E0B".
    for (const QChar unit : code.trimmed().toUpper()) h = (h * 31 + unit.unicode()) % (qint64(1) << 31);
    return QString::fromLatin1(palette[size_t(h % 8)]);
}

} // namespace kavelin::message
