#pragma once

#include "inbox_rules/conversation_assignment.h"
#include "runtime/clock/clock.h"

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace kavelin::message {

// What the chip under the chat page's header says of the conversation's holder.
struct ChatAssignmentChipState {
    enum class Kind { mine, free, another };
    Kind kind = Kind::free;
    QString label;
    QString tooltip;
    std::optional<QColor> color; // the assignment's own colour; none: the look's
    bool takes() const { return kind != Kind::mine; }
};

// The assignee's first name without a courtesy title ("Mme Vuv Diallo" → "Vuv"); "agent" when
// nothing is left.
QString chatShortAssignedName(const std::optional<QString> &name);
// None when no assignment is shown. Held by me: the record says so or names `memberId`.
std::optional<ChatAssignmentChipState> chatAssignmentChipState(const ConversationAssignment &assignment,
                                                               const std::optional<QString> &memberId);

// The compact outlined pill: icon, bold label, in the assignment's colour or the look's.
class ChatAssignmentChip final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatAssignmentChip(ChatAssignmentChipState state, QWidget *parent = nullptr);
    const ChatAssignmentChipState &state() const { return _state; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor tone() const;
    ChatAssignmentChipState _state;
};

// The bar under the header: the Messenger page's row (when the page name is usable) above the
// chip's centred row. None when both are absent.
QWidget *chatHeaderBottomBar(const QString &messengerPageName, QWidget *chip);

// "name | CC | phone" of the parts present.
QString chatAssignmentToastDetails(const std::optional<QString> &name, const std::optional<QString> &countryCode,
                                   const std::optional<QString> &phone);

// The card at the top of the chat page telling the agent the conversation went to someone
// else; it never takes the keyboard, so the composer keeps it.
class ChatAssignmentLostToast final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *text = "Cette conversation a été réattribuée après inactivité.";
    ChatAssignmentLostToast(QString details, QWidget *parent);
    const QString &details() const { return _details; }
    QAbstractButton *closeButton() const { return _close; }
    void place();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _details;
    QAbstractButton *_close = nullptr;
};

// One toast per chat page at a time, hidden after 3 s on the page's clock.
class ChatAssignmentToastController final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 durationMicros = 3'000'000;
    ChatAssignmentToastController(QWidget *page, Clock *clock);
    ~ChatAssignmentToastController() override;
    // Nothing while the page is not the visible one (another page covers it).
    void show(const QString &details);
    void dismiss();
    ChatAssignmentLostToast *toast() const { return _toast.data(); }

private:
    QPointer<QWidget> _page;
    Clock *_clock;
    QPointer<ChatAssignmentLostToast> _toast;
    Timer _timer;
};

} // namespace kavelin::message
