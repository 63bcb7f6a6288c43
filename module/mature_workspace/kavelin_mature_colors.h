#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

class QPainter;

namespace kavelin::workspace_inbox {
struct KavelinWorkspaceInboxItem;
}

namespace kavelin::theme {
struct KavelinThemeTokens;
}

namespace kavelin::mature_workspace {

// The configured agent or sender colour: the text trimmed, one leading "#" dropped, then exactly
// six hexadecimal digits; the opaque colour of those bytes, else none (alpha texts included).
std::optional<QColor> kavelinMatureConfiguredRgb(const QString &hex);

// The colour of an agent or sender: the configured one when valid, else one of seven picked by
// a hash of the name (trimmed, upper-cased), so an agent keeps its colour on every screen.
QColor kavelinRichSenderColor(const QString &name, const QString &configuredHex);
// "#RRGGBB", upper case, alpha dropped.
QString kavelinMatureRgbHex(const QColor &color);

// A phone as "+digits": a text already starting with "+" (after trimming) stays as it is, else
// every non-digit goes and "+" leads; empty when no digit is left.
QString kavelinNormalizePhone(const QString &phone);
// The customer's country (ISO alpha-2): a two-letter metadata value wins, else the longest
// international dialling code the normalised phone starts with; none when no code matches.
std::optional<QString> kavelinCountryIsoFromPhone(const QString &phone, const QString &metadataIso = QString());

// The row's customer country: its resolved phone, with the contact's stored country as a hint.
std::optional<QString> kavelinMatureCountryIso(const kavelin::workspace_inbox::KavelinWorkspaceInboxItem &item);

// The colours of the painted background behind an open conversation.
struct KavelinChatBackgroundPalette {
    QColor gradientStart, gradientMiddle, gradientEnd, mark, arc;
    static KavelinChatBackgroundPalette fromTokens(const kavelin::theme::KavelinThemeTokens &tokens);
    bool operator==(const KavelinChatBackgroundPalette &) const = default;
};

// Where the background's outlined speech bubbles and arcs go on a canvas of `size`.
struct KavelinChatBackgroundGeometry {
    struct Mark {
        QPointF centre;
        double size = 0;
        double rotation = 0; // radians
    };
    struct Arc {
        QPointF centre;
        double radius = 0;
    };
    QList<Mark> marks;
    QList<Arc> arcs;
};
KavelinChatBackgroundGeometry kavelinChatBackgroundGeometry(const QSizeF &size);
// Fills `size` from the origin with the gradient, the four marks and the two arc groups.
void paintKavelinChatBackground(QPainter &painter, const QSizeF &size, const KavelinChatBackgroundPalette &palette);

} // namespace kavelin::mature_workspace
