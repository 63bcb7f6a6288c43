#pragma once

#include "labels/conversation_label_records.h"
#include "theme/kavelin_theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kavelin::widgets {
class QzGlassButton;
class QzPopupSurface;
} // namespace kavelin::widgets

namespace kavelin::message {

// What the labels popup shows; the sheet owns it.
struct ConversationLabelsViewState {
    QList<ConversationLabelGroup> groups;
    QStringList selected;
    bool loading = true;
    bool saving = false;
    bool canSave = false;
    bool canCreate = false; // the popup offers "Créer une étiquette"
    bool creating = false;
    std::optional<QString> message;
    double width = 400;
    double maxHeight = 600;
};

// The popup's colours in a look.
namespace conversation_labels_colors {
QColor surface(const theme::KavelinTheme &theme);
QColor border(const theme::KavelinTheme &theme, const QColor &primary);
QColor shadow(const theme::KavelinTheme &theme, const QColor &primary);
// Dark slate on a light surface, else white.
QColor text(const QColor &surface);
// `top` laid over `bottom`, both keeping their opacity.
QColor alphaBlend(const QColor &top, const QColor &bottom);
} // namespace conversation_labels_colors

// A label chip's look on a surface, selected or not.
struct ConversationLabelChipLook {
    struct Shadow {
        QColor color;
        QPointF offset;
        double blur = 0;
        double spread = 0;
    };
    QColor background;
    QColor border;
    double borderWidth = 1.0;
    QList<Shadow> shadows; // dark surfaces only
};

// One label of the catalog: an icon (a check when selected) and the name, in the label's colour.
class ConversationLabelChip final : public QWidget {
    Q_OBJECT
public:
    ConversationLabelChip(ConversationLabel label, bool selected, bool enabled, double textLimit, QColor surface,
                          QWidget *parent = nullptr);

    // The colour text without its first "#", read as base 16 and made opaque; "#4F46E5" else.
    static QColor chipColor(const QString &text);
    static ConversationLabelChipLook look(const QColor &labelColor, bool selected, const QColor &surface);
    static QFont nameFont(const QWidget *context);

    const ConversationLabel &label() const { return _label; }
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override;

signals:
    void toggled(const QString &labelId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ConversationLabel _label;
    bool _selected;
    double _textLimit;
    QColor _surface;
    QColor _color;
};

// The catalog part of the popup: a spinner, a message with "Réessayer", the chips group by group,
// or "Aucune étiquette définie." with "Rafraîchir"; loading wins over the message.
class ConversationLabelsBody final : public QWidget {
    Q_OBJECT
public:
    explicit ConversationLabelsBody(QWidget *parent = nullptr);
    void show(const ConversationLabelsViewState &state, double chipTextLimit, const QColor &surface);
    QList<ConversationLabelChip *> chips() const;

    static QFont groupFont(const QWidget *context);

signals:
    void retryRequested();
    void toggled(const QString &labelId);

private:
    QVBoxLayout *_column;
};

// The popup: the title and close button, the body in a scroll area, "Effacer" and "Enregistrer".
class ConversationLabelsSurface final : public QWidget {
    Q_OBJECT
public:
    explicit ConversationLabelsSurface(QWidget *parent = nullptr);
    void show(const ConversationLabelsViewState &state);

    ConversationLabelsBody *body() const { return _body; }
    QToolButton *closeButton() const { return _close; }
    widgets::QzGlassButton *clearButton() const { return _clear; }
    widgets::QzGlassButton *saveButton() const { return _save; }
    widgets::QzGlassButton *createButton() const { return _create; }
    widgets::QzPopupSurface *popup() const { return _popup; }
    double popupWidth() const { return _width; }
    QSize sizeHint() const override;

signals:
    void retryRequested();
    void toggled(const QString &labelId);
    void clearRequested();
    void saveRequested();
    void createRequested();
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    ConversationLabelsViewState _state;
    widgets::QzPopupSurface *_popup = nullptr;
    QLabel *_title = nullptr;
    QToolButton *_close = nullptr;
    QScrollArea *_scroll = nullptr;
    ConversationLabelsBody *_body = nullptr;
    widgets::QzGlassButton *_clear = nullptr;
    widgets::QzGlassButton *_save = nullptr;
    widgets::QzGlassButton *_create = nullptr;
    double _width = 400;
    bool _restyling = false;
    int _preferredHeight = 300;
};

} // namespace kavelin::message
