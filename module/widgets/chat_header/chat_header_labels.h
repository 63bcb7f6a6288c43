#pragma once

#include "inbox_kit/conversation_label_chips.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::message {

// What a conversation row says about its labels and the business number it came in on.
struct ChatHeaderLabelRow {
    QString channel;
    QList<LabelChipData> chips; // labels the row already carries parsed (they come first)
    QString labelsText;  // the row's `labels` (JSON or brace text)
    QStringList labelIds;
    QString labelName;   // the first label's name
    QString labelColor;  // the first label's colour
    QString senderProfileCode;
    QString senderDisplayNumber;
    QString senderDisplayName;
};

// The label catalog already in memory for a label channel: id → label. Nothing is fetched.
using ChatHeaderLabelLookup = QHash<QString, LabelChipData>;

struct ChatHeaderLabelResolution {
    QList<LabelChipData> labels; // no two with the same id, the sender badge first
    bool showEmptyChip = false;  // a row and no chip at all
};

// "members" for members and WhatsApp, "webvisitor" for visitors and blank, others unchanged.
QString chatHeaderLabelChannel(const std::optional<ChatHeaderLabelRow> &row, const std::optional<QString> &partnerChannel,
                               const QString &pageChannel);

// The chips of a row: those its labels text carries (help texts filled from the catalog), then
// the label ids the catalog knows, and in front the sender badge of its business number.
ChatHeaderLabelResolution resolveChatHeaderLabels(const std::optional<ChatHeaderLabelRow> &row,
                                                  const ChatHeaderLabelLookup &catalog);

} // namespace kavelin::message
