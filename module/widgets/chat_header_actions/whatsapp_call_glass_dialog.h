#pragma once

#include "conversation_list/conversation_tile_icons.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavelin::message {

// The translucent, accent-tinted frame of every calling dialog: a title row with its icon, the
// content, and the actions aligned to the end. Without an accent it takes the look's primary.
class WhatsAppCallGlassDialog final : public QWidget {
    Q_OBJECT
public:
    enum class ActionKind { filled, outlined, text };
    struct Action {
        QString label;
        ActionKind kind = ActionKind::text;
        QString key; // the object name tests and checks find it by
        bool enabled = true;
        std::function<void()> onPressed;
        std::optional<QColor> color; // a filled action on another colour than the accent
        // An icon button instead of a labelled one: `label` is then its tooltip and accessible
        // name; `struck` draws the icon crossed out (a microphone turned off).
        ConversationTileIcon icon = ConversationTileIcon::none;
        bool struck = false;
    };

    WhatsAppCallGlassDialog(QString title, ConversationTileIcon icon, std::optional<QColor> accent,
                            QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return _content; }
    void setAccent(std::optional<QColor> accent);
    QColor accent() const;
    // Replaces the actions; each becomes a button named by its key.
    void setActions(const QList<Action> &actions);
    QPushButton *action(const QString &key) const;
    // A small muted line of the content's text style.
    QLabel *addLine(const QString &objectName, bool small = false);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void restyle();
    void takeBackdrop();

    std::optional<QColor> _accent;
    ConversationTileIcon _icon;
    QWidget *_iconView;
    QLabel *_title;
    QVBoxLayout *_content;
    QHBoxLayout *_actions;
    QList<Action> _actionSpecs;
    QList<QPointer<QPushButton>> _buttons;
    QList<std::pair<QPointer<QLabel>, bool>> _lines; // with whether each is small
    QImage _backdrop; // what lies below, blurred, taken on show, move and resize
};

// Whether a dialog, page or menu lies over `screen` in its window (snack bars do not count).
bool callScreenCovered(QWidget *screen);

} // namespace kavelin::message
