#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace kavelin::privacy {
class KavelinTutorialRichText;
}

namespace kavelin::message {

using namespace kavelin::privacy;

class Message;

// Whether an outgoing message of a support conversation names its author under the bubble.
bool shouldShowSentBy(bool authoredByMe, const QString &conversationKind, const Message &message, bool outgoing);
// The author's name, and the footer line "Envoyé par : " + name.
QString sentBy(const Message &message);
QString sentByLine(const Message &message);

// The footer's text as drawn: without the prefix in audio bubbles; "Par " instead of
// "Envoyé par : " when the line is wider than `width`; the name masked (not an automation's).
QString authorFooterTextFor(const QString &text, bool audio);
QString authorFooterShownText(const QString &text, const QFont &font, double width);
QString authorFooterMaskedText(const QString &shown, bool automationAuthor);
// Italic 11 px of the given family.
QFont authorFooterFontFrom(QFont base);

// One line of italic 11 px text inside the bubble: "Envoyé par : " and the author, shortened to
// "Par " when the line does not fit; the name is masked (painted and for screen readers) while
// the privacy mode masks, unless it is an automation's.
class ChatMessageAuthorFooter final : public QWidget {
    Q_OBJECT
public:
    ChatMessageAuthorFooter(const QString &text, QColor color, bool automationAuthor, bool audio, bool inBubble = true,
                            QWidget *parent = nullptr);
    static ChatMessageAuthorFooter *forMessage(QColor color, bool inBubble, const QString &text, const Message &message,
                                               bool audio);

    QString fullText() const { return _text; }
    // The text shown at the current width ("Par " when "Envoyé par : " does not fit).
    QString shownText() const;
    bool isAutomationAuthor() const { return _automation; }
    KavelinTutorialRichText *label() const { return _label; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    QString _text;
    QColor _color;
    bool _automation;
    bool _masked = false;
    KavelinTutorialRichText *_label;
};

} // namespace kavelin::message
