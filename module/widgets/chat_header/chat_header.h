#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "inbox_kit/conversation_label_chips.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QLabel;

namespace kavelin::message {

class KavelinCompactHeaderActionButton;

// The presence the chat page decided for its header: whether presence and the owner badge show.
struct ChatHeaderPresenceState {
    bool presenceShown = false;
    bool ownerBadgeShown = false;
};

// What the chat page resolves before it fills a header.
struct ChatHeaderResolvedState {
    struct Identity {
        QString name;
        QString secondaryName;
        QString avatarUrl;
        QString phone;
        QString contactAgeLabel;
        QString countryCode;
        QString countryName;
        QString memberId;
    } identity;
    ChatHeaderPresenceState presence;
};

// The inputs of a chat header; absent texts count as empty. The header takes over the views it
// is given (controls, actions).
struct ChatHeaderInputs {
    QString title;
    std::optional<QString> fullName;
    std::optional<QString> invoiceReference;
    std::optional<QString> avatarUrl;
    std::optional<QString> phone;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> countryCode;
    QList<LabelChipData> labels;
    bool showEmptyLabelChip = false;
    // The contact's presence; none while nothing knows it (then no presence text shows).
    std::optional<bool> online;
    bool showOwnerBadge = false;
    bool isMessenger = false;
    std::function<void()> onBack;
    std::function<void()> onClose;
    std::function<void()> onIdentityTap;
    std::function<void()> onCopyPhone;
    std::function<void()> onOpenOptions;
    // A right click or a long press on the header, at that global point (the chat page opens
    // its conversation menu there); none: the long press opens the options.
    std::function<void(QPoint globalPosition)> onContextMenu;
    bool contextMenuOnLongPress = true; // false: the long press opens the options all the same
    bool showPresence = false;
    QWidget *controls = nullptr;
    bool showCloseButton = false;
    QList<QWidget *> actions;
    Clock *clock = nullptr; // times the long press that opens the options; none: the root's
};

// "En ligne" when shown and online, "Hors ligne" when shown and known to be offline, else empty.
QString chatHeaderPresenceText(bool showPresence, const std::optional<bool> &online);
// The identity block's width: in the wide layout 0.3 × the room left by the back button and
// margins, clamped to 240..460 and to 48 % of that room; otherwise the width less 96.
double chatHeaderIdentityWidth(double availableWidth, bool wide, bool hasBack);
// Wide: at least 700 px on a desktop platform.
bool chatHeaderIsWide(double availableWidth, bool touchPlatform);

// The labels without empty names, the first of each trimmed id (else trimmed name).
QList<LabelChipData> dedupeHeaderLabels(const QList<LabelChipData> &labels);

// Presence, the flag, the phone in a box of its measured width and the copy button.
class ChatHeaderContactLine final : public QWidget {
    Q_OBJECT
public:
    ChatHeaderContactLine(QString presence, QString phone, QString country, QFont font,
                          std::function<void()> onCopy, QWidget *parent = nullptr);
    QString presenceText() const { return _presence; }
    QString phoneText() const { return _phone; }
    bool showsFlag() const;
    bool showsCopy() const { return !_phone.isEmpty() && bool(_onCopy); }
    // The room the phone gets at a given width.
    double phoneWidth(double availableWidth) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    double contentRight() const;
    QString _presence;
    QString _phone;
    QString _country;
    std::function<void()> _onCopy;
    QWidget *_flag = nullptr;
    KavelinCompactHeaderActionButton *_copy = nullptr;
};

// The compact copy button of an invoice reference; "Numéro de facture copié" once copied.
class ChatHeaderInvoiceCopy final : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeaderInvoiceCopy(QString reference, QWidget *parent = nullptr);
    QString reference() const { return _reference; }
    void copy();

private:
    QString _reference;
};

// The avatar, the title line, the second line and (not for Messenger) the label strip.
class ChatCompactHeaderIdentity final : public QWidget {
    Q_OBJECT
public:
    ChatCompactHeaderIdentity(const ChatHeaderInputs &inputs, QWidget *parent = nullptr);
    // Rebuilds the two lines for a masking flag.
    void rebuild(bool masked);
    QString nameText() const;
    QWidget *labelStrip() const { return _labels; }
    ChatHeaderContactLine *contactLine() const { return _contact; }
    ChatHeaderInvoiceCopy *invoiceCopy() const { return _invoice; }
    bool showsOwnerBadge() const;
    // The width the avatar and the whole title line (name, reference, badge, age) need.
    int titleWidthHint() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Data;
    std::shared_ptr<Data> _d;
    QWidget *_titleLine = nullptr;
    QWidget *_secondLine = nullptr;
    QWidget *_labels = nullptr;
    QLabel *_name = nullptr;
    ChatHeaderContactLine *_contact = nullptr;
    ChatHeaderInvoiceCopy *_invoice = nullptr;
};

// The conversation's actions in a horizontal scroller, then the close button.
class ChatHeaderActions final : public QWidget {
    Q_OBJECT
public:
    ChatHeaderActions(QList<QWidget *> actions, bool showClose, std::function<void()> onClose, QWidget *parent = nullptr);
    QWidget *closeButton() const { return _close; }
    QList<QWidget *> actions() const { return _actions; }
    // Lent to the options sheet, the close button carries its label beside the icon.
    void setInSheet(bool inSheet);

signals:
    // The actions' whole width changed (an action's text came later, a label grew).
    void widthChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> _actions;
    QWidget *_close = nullptr;
    QWidget *_row = nullptr;
};

// The header row of an open conversation: identity on the left, then the controls and actions
// (wide desktop windows) or one options button that opens them in a sheet.
class ChatHeader final : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(ChatHeaderInputs inputs, QWidget *parent = nullptr);
    // The options sheet goes with its conversation.
    ~ChatHeader() override;

    // Touch platforms always use the options button.
    void setTouchPlatform(bool touch);
    bool isWide() const { return _wide; }
    ChatCompactHeaderIdentity *identity() const { return _identity; }
    QWidget *optionsButton() const { return _options; }
    QWidget *toolbar() const { return _toolbar; }
    ChatHeaderActions *actionsBlock() const { return _actionsBlock; }
    QWidget *controls() const { return _controls; }
    // Opens the options: the caller's handler, else the built-in sheet.
    void openOptions();
    // The built-in options sheet while it is open.
    QWidget *optionsSheet() const { return _sheet ? _sheet->data() : nullptr; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    // Closes the built-in options sheet when it is open.
    void closeOptionsSheet();
    ChatHeaderInputs _inputs;
    bool _touch = false;
    bool _wide = false;
    bool _actionsOverflow = false; // the wide row cannot hold the actions whole
    static constexpr int kMinWideIdentityWidth = 160;
    bool _sheetOpen = false;
    QWidget *_back = nullptr;
    ChatCompactHeaderIdentity *_identity = nullptr;
    QWidget *_options = nullptr;
    QWidget *_toolbar = nullptr;
    QWidget *_controlsViewport = nullptr;
    QWidget *_controls = nullptr;
    ChatHeaderActions *_actionsBlock = nullptr;
    Timer _longPress;
    std::shared_ptr<QPointer<QWidget>> _sheet;
    bool _closing = false; // being destroyed: a closing sheet lays nothing out
};

// The options sheet: "Options de conversation" with a close button, the controls and the
// actions in horizontal scrollers. The views are lent to the sheet and given back when it closes.
// `shown`, when given, holds the sheet's content while it is open.
Task<void> showChatCompactHeaderOptions(QWidget *context, QWidget *actions, QWidget *controls,
                                        std::shared_ptr<QPointer<QWidget>> shown = {});

} // namespace kavelin::message
