/*
 * Works out the label channel of a conversation and the ordered chips its header shows. One set of
 * trimmed ids runs through the whole merge, so the first source to supply an id wins: parsed
 * chips, then the labels text, then the catalog ids. The sender badge is decided last, though it
 * is placed in front.
 */
#include "chat_header/chat_header_labels.h"

#include <QSet>

namespace kavelin::message {

QString chatHeaderLabelChannel(const std::optional<ChatHeaderLabelRow> &row, const std::optional<QString> &partnerChannel,
                               const QString &pageChannel) {
    // A channel of blanks counts as missing: a row with "  " and a partner with " WhatsApp " give
    // "members".
    QString channel = row && !row->channel.trimmed().isEmpty() ? row->channel
                      : partnerChannel && !partnerChannel->trimmed().isEmpty() ? *partnerChannel
                                                                                : pageChannel;
    channel = channel.trimmed().toLower();
    if (channel == QLatin1String("members") || channel == QLatin1String("whatsapp")) return QStringLiteral("members");
    if (channel.isEmpty() || channel == QLatin1String("webvisitor") || channel == QLatin1String("visitors") ||
        channel == QLatin1String("visitor") || channel == QLatin1String("all"))
        return QStringLiteral("webvisitor");
    return channel;
}

ChatHeaderLabelResolution resolveChatHeaderLabels(const std::optional<ChatHeaderLabelRow> &row,
                                                  const ChatHeaderLabelLookup &catalog) {
    ChatHeaderLabelResolution resolution;
    if (!row) return resolution;
    QList<LabelChipData> &out = resolution.labels;
    QSet<QString> seen;
    QList<LabelChipData> carried = row->chips;
    carried.append(parseLabelChipData(row->labelsText, row->labelColor, row->labelName));
    for (LabelChipData chip : carried) {
        const QString id = chip.id.trimmed();
        if (id.isEmpty() || seen.contains(id)) continue;
        // An id the catalog lacks yields a default chip here, not a failure, and the carried chip
        // is still kept.
        if (chip.helpText.isEmpty()) chip.helpText = catalog.value(id).helpText;
        seen.insert(id);
        out.append(chip);
    }
    for (const QString &raw : row->labelIds) {
        const QString id = raw.trimmed();
        if (id.isEmpty() || seen.contains(id)) continue;
        const auto found = catalog.constFind(id);
        if (found == catalog.constEnd()) continue; // not in the cached catalog: no chip
        seen.insert(id);
        out.append(*found);
    }
    const QString code = normalizeSenderBadgeCode(row->senderProfileCode);
    if (!code.isEmpty()) {
        const QString badgeId = QStringLiteral("sender_profile_") + code;
        // A chip already carrying the badge's id suppresses the badge, which keeps ids unique.
        if (!seen.contains(badgeId)) {
            const QString number = row->senderDisplayNumber.trimmed();
            const QString name = row->senderDisplayName.trimmed();
            LabelChipData badge;
            badge.id = badgeId;
            badge.name = code;
            badge.colorHex = senderBadgeColorHex(code);
            badge.helpText = !number.isEmpty() && !name.isEmpty() ? number + QStringLiteral(" • ") + name
                             : number.isEmpty()                   ? name
                                                                  : number;
            out.prepend(badge);
        }
    }
    // Read after the badge step, so a row with a sender badge and no labels does not ask for the
    // empty chip.
    resolution.showEmptyChip = out.isEmpty();
    return resolution;
}

} // namespace kavelin::message
