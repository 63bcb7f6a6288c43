#pragma once

#include "chat_models/chat_message_location.h"
#include "chat_models/chat_shared_contact.h"
#include "chat_models/click_to_whatsapp_referral.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <optional>

class QPainter;
class QWidget;

namespace kavelin::message {

class Message;

// The painted cards of a bubble that carries no file: a shared contact, a location and an
// advertisement referral. Each card's parts are laid out by one function that painting and
// hit-testing share, so a press lands where the part is drawn.

// A shared contact: its name, one row per number (a copy control at its end, the row opening the
// WhatsApp chat when the number has an E.164 form), then "Écrire" (when a number has one) and
// "Partager". Masked: "Contact masqué", "Numéro masqué" and nothing to press.
struct BubbleContactCardParts {
    QRectF header;
    QList<QRectF> phoneRows;  // one per number, in order
    QList<QRectF> copyButtons; // one per number
    std::optional<QRectF> write;
    std::optional<QRectF> share;
    QRectF notice; // "Numéro masqué" or "Aucun numéro reçu"
    double height = 0;
};
BubbleContactCardParts bubbleContactCardParts(const ChatSharedContact &contact, double width, bool masked,
                                              const QFont &font = QFont());
inline constexpr double kBubbleContactCardMaxWidth = 360;
void paintBubbleContactCard(QPainter &painter, const QRectF &rect, const ChatSharedContact &contact, QColor onColor,
                            bool masked, const QFont &font);

// What a press on a contact card asks for.
struct BubbleContactPress {
    enum class Kind { none, copy, openChat, write, share };
    Kind kind = Kind::none;
    int phone = -1; // copy and openChat
};
BubbleContactPress bubbleContactPressAt(const ChatSharedContact &contact, double width, bool masked, const QPointF &inCard,
                                        const QFont &font = QFont());
// The WhatsApp click-to-chat link of an E.164 number; none without one.
std::optional<QUrl> bubbleWhatsAppChatUri(const SharedContactPhone &phone);
// Runs a press: copies ("Numéro copié"), opens the chat ("Impossible d’ouvrir WhatsApp. Vous
// pouvez copier le numéro." when the system refuses) or shares ("Partage indisponible sur cet
// appareil.": the desktop has no contact sharing). The outcome is told by a notice on `context`;
// nothing runs while the privacy mode masks.
void runBubbleContactPress(QWidget *context, const ChatSharedContact &contact, const BubbleContactPress &press);

// A location: the map surface (the fetched tiles over a drawn grid with the coordinates, the
// marker, the attribution) 184 high at zoom 16, then the title, the address and the status.
inline constexpr double kBubbleLocationMapHeight = 184;
inline constexpr double kBubbleLocationCardMaxWidth = 360;
double bubbleLocationCardHeight(const ChatMessageLocation &location, double width, const QFont &font);
// "Position en direct", "Direct • mise à jour HH:mm" or the coordinates.
QString bubbleLocationStatusLabel(const ChatMessageLocation &location);
void paintBubbleLocationCard(QPainter &painter, const QRectF &rect, const ChatMessageLocation &location, QColor onColor,
                             const QFont &font);
// The open-in-full mark at the end of the card's text row (16 square), in the card's coordinates.
QRectF bubbleLocationOpenMarkRect(const QRectF &card);
// The map surface alone at `zoom`: the grid with the coordinates, the tiles fetched so far over
// it, the pin and the attribution.
void paintBubbleLocationMap(QPainter &painter, const QRectF &rect, const ChatMessageLocation &location, QColor onColor,
                            const QFont &font, int zoom = 16);

// An advertisement referral: the preview panel (16:9, the icon panel: its picture is on a host
// the message names, which this client does not fetch), the source, headline, body, welcome
// message and "Voir la publicité" when the source is a web link.
struct BubbleAdCardParts {
    std::optional<QRectF> preview;
    QRectF source;
    std::optional<QRectF> headline;
    std::optional<QRectF> body;
    std::optional<QRectF> welcome;
    std::optional<QRectF> open; // "Voir la publicité"
    double height = 0;
};
inline constexpr double kBubbleAdCardMaxWidth = 300;
// The welcome message, unless the message's own text is that message.
std::optional<QString> bubbleAdWelcomeText(const ClickToWhatsAppReferral &referral, const QString &messageText);
BubbleAdCardParts bubbleAdCardParts(const ClickToWhatsAppReferral &referral, const QString &messageText, double width,
                                    const QFont &font);
void paintBubbleAdCard(QPainter &painter, const QRectF &rect, const ClickToWhatsAppReferral &referral,
                       const QString &messageText, QColor onColor, const QFont &font);
// Opens the ad's page in the browser; the system's answer is not told.
void openBubbleAdSource(const ClickToWhatsAppReferral &referral);

} // namespace kavelin::message
