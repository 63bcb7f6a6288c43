#pragma once

#include <QAccessible>
#include <QList>
#include <QModelIndex>
#include <QRect>
#include <QString>
#include <functional>

class QAbstractItemView;

namespace kavelin::message {

// A painted part of a list row as assistive technology sees it: its own node under the row.
// A node's key: the stable name automated checks find it by ("kavelin-agent-color-probe-" + id),
// read as this text of the node; a row's key is its model's data under `kAccessibleKeyRole`.
inline constexpr QAccessible::Text kAccessibleKeyText = QAccessible::UserText;
inline constexpr int kAccessibleKeyRole = Qt::UserRole + 0x100;

struct AccessibleRowNode {
    QString key;          // read as kAccessibleKeyText; empty when the node has none
    QString identifier;   // read as the node's description (what automated checks look for)
    QString label;        // its name
    QString hint;         // how to use it (read as its help text); empty for most
    QAccessible::Role role = QAccessible::StaticText;
    QRect rect;           // viewport coordinates
    std::function<void()> press; // when given, the node is a button that does this
};

// Lists whose rows are painted (no widget per row) expose each row as a node named by the
// model's accessible text, described by its accessible description, with the painted parts
// `nodesOf` gives as its children. Install once, right after the view is made.
using AccessibleRowNodes = std::function<QList<AccessibleRowNode>(const QModelIndex &row)>;
void exposeRowsToAssistiveTechnology(QAbstractItemView *view, AccessibleRowNodes nodesOf);

} // namespace kavelin::message
