#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// The loop crash harness's workload, drawn from its seed the same way by the child that sends
// it and the parent that judges it: message i goes to one of the conversations, its text is
// "w<seed>-<i>" (unique), and about one in three carries an image file.
struct LoopWorkloadItem {
    QString conversation;
    QString channel;
    QString text;
    bool withFile = false;
};

inline LoopWorkloadItem loopWorkloadItem(const QStringList &conversations, quint32 seed, int i) {
    QRandomGenerator pick(seed * 7919u + quint32(i));
    const QString pair = conversations.at(int(pick.bounded(quint32(conversations.size()))));
    LoopWorkloadItem item;
    item.conversation = pair.section(QLatin1Char(':'), 0, 0);
    item.channel = pair.section(QLatin1Char(':'), 1);
    item.text = QStringLiteral("w%1-%2").arg(seed).arg(i);
    item.withFile = pick.bounded(3u) == 0;
    return item;
}
