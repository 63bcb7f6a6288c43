#pragma once

#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QVBoxLayout;

namespace kavelin::message {

class KavelinDismissibleNotice;

// The rounded frame of a banner's notice: the error tone (a blocked conversation) or the
// secondary one (the expired window), tinted fill and faint border of the look in force.
class ChatPageNoticeBox final : public QWidget {
public:
    enum class Tone { error, secondary };
    explicit ChatPageNoticeBox(Tone tone) : _tone(tone) {}

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Tone _tone;
};

// What the chat page's blocked and expired-window banners share: one dismissible notice of
// lines, closed by its close button until the notice's identity changes.
class ChatPageNoticeBanner : public QWidget {
    Q_OBJECT
public:
    KavelinDismissibleNotice *notice() const { return _notice; }
    // The lines shown, title first; empty when hidden or closed.
    QStringList shownTexts() const;

protected:
    ChatPageNoticeBanner(const QString &objectName, QWidget *parent);
    // True, and the banner hidden, while the notice of `identity` stays closed; else shown.
    bool staysClosed(const QVariant &identity);
    // The close button at the end of `row` (in the notice's `box`): closes the notice of `identity`.
    void addCloseButton(QBoxLayout *row, QWidget *box, const QString &objectName, const QVariant &identity,
                        std::function<void()> dismiss);

    QVBoxLayout *_layout = nullptr;
    KavelinDismissibleNotice *_notice = nullptr;
    QStringList _lines;
    std::optional<QVariant> _dismissedIdentity;
};

} // namespace kavelin::message
