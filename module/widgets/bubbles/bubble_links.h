#pragma once

#include "bubbles/whatsapp_text_formatter.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>
#include <optional>

class QWidget;

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// Web and mail links in bubble texts.

struct BubbleLinkMatch {
    int start = 0;
    int length = 0;
};

// The links of a text in order: "http://", "https://", "www." or "mailto:" (any letter case)
// up to the next blank, "<" or ">", less unbalanced trailing punctuation (".,;:!?" and a ")"
// without its "(").
QList<BubbleLinkMatch> findBubbleLinks(const QString &text);

// One inline run of a bubble text: a formatted piece, or a link exactly as written.
struct BubbleTextRun {
    WhatsAppTextRun run;
    std::optional<QString> link;
};

// The text between links goes through the WhatsApp formatter; markers never span a link.
QList<BubbleTextRun> buildLinkifiedText(const QString &text);
// How a formatted run is drawn on a bubble of ink `onColor`: bold, italic, strike, a quote's
// softer ink, code in monospace on a faint box of the ink.
QTextCharFormat bubbleRunFormat(const WhatsAppTextStyle &style, QColor onColor);

// The address a link opens: trimmed, "https://" put in front of a text without a scheme
// ("mailto:" or "://"); none when empty or unparsable.
std::optional<QUrl> normalizeUri(const QString &text);
// Only these schemes are ever handed to the system launcher: http, https and mailto.
bool isLaunchableBubbleLink(const QUrl &url);

// #B5E4FF (outgoing) or #C6FFF2 (incoming) with the bright palette, else the primary at 0.9.
QColor linkColorFor(const KavelinTheme &theme, bool bright, bool outgoing);

// Opens a link in the browser or mail program; false when it was refused or failed (nothing is
// shown either way).
bool launchLink(const QString &text);
// Hands an address already checked by the caller to the system launcher; false when no launcher
// is installed or it fails.
bool launchCheckedUrl(const QUrl &url);
// Puts the link as written on the clipboard and confirms with a notice; copies nothing while
// the privacy mode masks.
bool copyBubbleLink(const QWidget *context, const QString &text);

enum class BubbleLinkMenuAction { open, copy };
// The link menu at a window position ("Ouvrir le lien", "Copier le lien"); no menu for a link
// that does not normalise. Runs the chosen action while the context is still shown.
Task<std::optional<BubbleLinkMenuAction>> showBubbleLinkMenu(QPointer<QWidget> context, QString text, QPoint position);

} // namespace kavelin::message
