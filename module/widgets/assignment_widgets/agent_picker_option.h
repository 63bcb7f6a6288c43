#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// One row of the agent picker: who the agent is, what the row shows and what the search reads.
struct AgentPickerOption {
    QString memberId; // what a choice hands back
    QString name;
    std::optional<QString> email;
    std::optional<QString> dorvikRef;
    std::optional<QString> badgeText;
    std::optional<QString> initials;
    std::optional<QString> colorHex;
    std::optional<QString> avatarUrl;
    QList<QString> searchTerms;
    bool onShift = false;

    // The trimmed, lower-cased query inside the name, reference, e-mail, badge or a search
    // term; an empty query matches every option.
    bool matches(const QString &query) const;
    bool operator==(const AgentPickerOption &) const = default;
};

// A choice in the picker: an agent (`memberId`), or the "unassigned" row (`unassign`).
struct AgentPickerSelection {
    std::optional<QString> memberId;
    bool unassign = false;
    bool operator==(const AgentPickerSelection &) const = default;
};

// The avatar's text: the given initials, else the badge, else from the name (two letters of a
// single word, the first letters of the first two words), "?" without a name. Upper-cased.
QString agentPickerInitials(const AgentPickerOption &option);
// "#rrggbb" (opaque) or "aarrggbb" with any "#" removed; anything else gives `fallback`.
QColor agentPickerSafeColor(const std::optional<QString> &hex, const QColor &fallback);
// White or black, whichever has the larger WCAG 2 contrast on `background` (white on ties).
QColor agentPickerReadableForegroundOn(const QColor &background);
// The WCAG 2 contrast ratio of two colours (alpha ignored).
double agentPickerContrastRatio(const QColor &a, const QColor &b);

} // namespace kavelin::message
