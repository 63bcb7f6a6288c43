#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// The loop crash harness's workload, drawn from its seed the same way by the child that sends
// it and the parent that judges it: message i goes to one of the conversations, its text starts
// with "w<seed>-<i>" (unique); about one in three carries one image, one in six two, one in six
// a voice note. On Messenger, where each image and each 1,900 characters of text are a unit of
// their own, two in three texts are long enough for two or three units.
// A shape other than "mixed" sends every message to the first conversation of its channel with
// the same units: "messenger-image" (an image, then a text), "messenger-chunks" (three text
// units), "messenger-voice" (a voice note, then a text), "whatsapp-images" (two images).
struct LoopWorkloadItem {
    QString conversation;
    QString channel;
    QString text;
    int images = 0;
    bool voice = false;
    int chunks = 1; // the text units on Messenger
    int media() const { return images + (voice ? 1 : 0); }
};

inline QString loopWorkloadText(quint32 seed, int i, int chunks) {
    QString text = QStringLiteral("w%1-%2").arg(seed).arg(i);
    // The filler never starts with "w", so a later unit is never read as a message of its own.
    if (chunks > 1) text += QLatin1Char(' ') + QString(1900 * (chunks - 1) + 40 - text.size(), QLatin1Char('z'));
    return text;
}

inline LoopWorkloadItem loopWorkloadItem(const QStringList &conversations, quint32 seed, int i,
                                         const QString &shape = QStringLiteral("mixed")) {
    QRandomGenerator pick(seed * 7919u + quint32(i));
    LoopWorkloadItem item;
    if (shape != QLatin1String("mixed")) {
        const QString channel = shape.section(QLatin1Char('-'), 0, 0);
        for (const QString &pair : conversations)
            if (pair.section(QLatin1Char(':'), 1) == channel) {
                item.conversation = pair.section(QLatin1Char(':'), 0, 0);
                break;
            }
        item.channel = channel;
        const QString units = shape.section(QLatin1Char('-'), 1);
        item.images = units == QLatin1String("image") ? 1 : units == QLatin1String("images") ? 2 : 0;
        item.voice = units == QLatin1String("voice");
        item.chunks = units == QLatin1String("chunks") ? 3 : 1;
        item.text = loopWorkloadText(seed, i, item.chunks);
        return item;
    }
    const QString pair = conversations.at(int(pick.bounded(quint32(conversations.size()))));
    item.conversation = pair.section(QLatin1Char(':'), 0, 0);
    item.channel = pair.section(QLatin1Char(':'), 1);
    const quint32 media = pick.bounded(6u);
    item.images = media <= 1 ? 1 : media == 2 ? 2 : 0;
    item.voice = media == 3;
    if (item.channel == QLatin1String("messenger")) item.chunks = 1 + int(pick.bounded(3u));
    item.text = loopWorkloadText(seed, i, item.chunks);
    return item;
}
