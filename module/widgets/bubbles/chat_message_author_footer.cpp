/*
 * Builds the line naming who sent a message, decides whether it is due, and shows it in a one-line
 * label. sentByLine() puts the prefix before the name picked by sentBy(), while shouldShowSentBy()
 * holds the display conditions. The authorFooter functions then strip, shorten or mask that text
 * without needing a widget. The widget keeps the full text and derives the shown and masked forms
 * again whenever its size or the privacy mode changes.
 */
#include "bubbles/chat_message_author_footer.h"

#include "chat_models/message.h"
#include "chat_rules/message_authors.h"
#include "privacy/kavelin_tutorial_text.h"
#include "privacy/privacy_masking_builder.h"
#include "runtime/json/json.h"
#include "text_rules/masking_rules.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QRegularExpression>

namespace kavelin::message {

using namespace kavelin::utils;

namespace {

// authorFooterMaskedText() compares these prefixes exactly, spaces included, whereas the patterns
// below tolerate other spacing. A change of wording has to be made in both.
const QString sentByPrefix = QStringLiteral("Envoyé par : ");
const QString shortPrefix = QStringLiteral("Par ");

// Leaves only the name: "Envoyé par : Accueil" and "Par Accueil" both give "Accueil". The pattern
// is anchored, so the same words later in the text stay.
QString authorFooterStripAudioPrefix(const QString &text) {
    static const QRegularExpression prefix(QStringLiteral("^(?:Envoyé par\\s*:\\s*|Par\\s+)"));
    QString out = text;
    out.remove(prefix);
    return out;
}

// "Envoyé par : Accueil" matches 13 characters and becomes "Par Accueil"; text without the long
// prefix comes back unchanged.
QString authorFooterShorten(const QString &text) {
    static const QRegularExpression prefix(QStringLiteral("^Envoyé par\\s*:\\s*"));
    const auto match = prefix.match(text);
    if (!match.hasMatch()) return text;
    return shortPrefix + text.mid(match.capturedLength());
}

QFont authorFooterFont(const QWidget *widget) {
    QFont f = widget->font();
    f.setPixelSize(11);
    f.setItalic(true);
    return f;
}

} // namespace

QString authorFooterTextFor(const QString &text, bool audio) {
    return audio ? authorFooterStripAudioPrefix(text) : text;
}

// A width of zero or less, as before a layout, keeps the full text. A 120-pixel line is kept at
// width 120 and shortened at 119; the short form is not measured again, so it may still be too
// wide.
QString authorFooterShownText(const QString &text, const QFont &font, double width) {
    const QFontMetricsF metrics(font);
    if (width > 0 && metrics.horizontalAdvance(text) > width) return authorFooterShorten(text);
    return text;
}

// Without a recognised prefix the whole text is masked, which is what happens to an audio footer,
// whose prefix was stripped earlier.
QString authorFooterMaskedText(const QString &shown, bool automationAuthor) {
    if (automationAuthor) return shown;
    QString prefix;
    if (shown.startsWith(shortPrefix)) prefix = shortPrefix;
    else if (shown.startsWith(sentByPrefix)) prefix = sentByPrefix;
    return prefix + tutorialMaskWords(shown.mid(prefix.size()));
}

QFont authorFooterFontFrom(QFont base) {
    base.setPixelSize(11);
    base.setItalic(true);
    return base;
}

bool shouldShowSentBy(bool authoredByMe, const QString &conversationKind, const Message &message, bool outgoing) {
    const bool support = conversationKind.trimmed().toLower() == QLatin1String("support");
    // Workspace messages are settled here, before `authoredByMe` is looked at.
    if (isWorkspaceMessage(message)) return isWorkspaceOutboundMessage(message) && outgoing && support;
    const QString kind = json::string(json::member(message.metadata(), "automation_kind"));
    // One's own messages carry no author line, except those of a workspace sequence, which still
    // have to pass the tests below.
    if (authoredByMe && kind != QLatin1String("workspace_sequence")) return false;
    if (!outgoing || !support) return false;
    if (templateAutomationSenderLabelFor(message)) return true;
    // A template automation label has already been accepted above; from here on a blank sender
    // name hides the line whatever the role.
    if (message.senderName().value_or(QString()).trimmed().isEmpty()) return false;
    const QString role = message.senderRole().toLower();
    if (role.contains(QLatin1String("assistant")) || role.contains(QLatin1String("seller")) ||
        role.contains(QLatin1String("vendor")))
        return true;
    // Any other role, an empty one included, needs a non-blank assistant id.
    return !message.assistantId().value_or(QString()).trimmed().isEmpty();
}

// The first source that applies wins: workspace author, automation label, non-blank sender name,
// then the raw sender. The name is trimmed only for the test and returned as it is.
QString sentBy(const Message &message) {
    if (isWorkspaceMessage(message)) return workspaceMessageAuthor(message);
    if (const auto label = templateAutomationSenderLabelFor(message)) return *label;
    const QString name = message.senderName().value_or(QString());
    if (!name.trimmed().isEmpty()) return name;
    return message.sender();
}

QString sentByLine(const Message &message) {
    return sentByPrefix + sentBy(message);
}

ChatMessageAuthorFooter::ChatMessageAuthorFooter(const QString &text, QColor color, bool automationAuthor, bool audio,
                                                 bool, QWidget *parent)
    : QWidget(parent), _text(authorFooterTextFor(text, audio)), _color(color),
      _automation(automationAuthor) {
    setObjectName(QStringLiteral("kavelin.message.author"));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _label = new KavelinTutorialText(QString(), this);
    _label->setFont(authorFooterFont(this));
    _label->setTextColor(color);
    _label->setWordWrap(false);
    _label->setMaxLines(1);
    // The label must exist before this registration, because the callback runs refresh(), which
    // writes to it.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        _masked = masked;
        refresh();
    });
}

ChatMessageAuthorFooter *ChatMessageAuthorFooter::forMessage(QColor color, bool inBubble, const QString &text,
                                                             const Message &message, bool audio) {
    return new ChatMessageAuthorFooter(text, color, workspaceMessageAutomationAuthor(message).has_value(), audio,
                                       inBubble);
}

QString ChatMessageAuthorFooter::shownText() const {
    return authorFooterShownText(_text, authorFooterFont(this), width());
}

void ChatMessageAuthorFooter::refresh() {
    const QString shown = shownText();
    _label->setText(shown);
    // The prefix stays readable and the name behind it is masked in place; an automation's
    // name is never masked.
    const QString masked = authorFooterMaskedText(shown, _automation);
    _label->setMaskedText(masked);
    // The accessible name carries the full text even when the label shows the short form, but
    // follows the masked form while masking is on, so the name is not read out.
    setAccessibleName(_masked ? masked : _text);
    _label->setGeometry(rect());
}

// Measured on the full text, not the shown one: a hint taken from the short form would keep the
// footer too narrow to return to the long one.
QSize ChatMessageAuthorFooter::sizeHint() const {
    const QFontMetrics metrics(authorFooterFont(this));
    return {metrics.horizontalAdvance(_text) + 2, metrics.height()};
}

// Zero width lets a layout squeeze the footer below its hint, which is when the short prefix comes
// in.
QSize ChatMessageAuthorFooter::minimumSizeHint() const {
    return {0, QFontMetrics(authorFooterFont(this)).height()};
}

void ChatMessageAuthorFooter::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The choice between long and short form depends on the width, and no layout manages the
    // label, so both are redone at each resize.
    refresh();
}

} // namespace kavelin::message
