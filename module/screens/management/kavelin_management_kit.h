#pragma once

class QLabel;
class QLineEdit;

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

class QPainter;

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::management {

// What the labels and agents pages share: their glyphs, buttons, notices and small dialogs.

enum class ManagementGlyph {
    edit, trash, copy, lock, palette, save, add, archive, unarchive, eye, shield, badge, premium, folder,
    timelapse, chat, mail, receipt, personAdd, hourglass, sync, close, search, refresh, label, agent,
};
void paintManagementGlyph(QPainter &p, ManagementGlyph glyph, const QRectF &box, const QColor &color);

// A row that wraps its visible items to the width it is given, `spacing` between them; an item
// keeps its size hint (at least its minimum size, at most its maximum width and the row's width).
class KavelinManagementWrap final : public QWidget {
public:
    KavelinManagementWrap(int spacing, int hintWidth, int minimumWidth, QWidget *parent = nullptr);
    void add(QWidget *item);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    int place(int width, bool move) const;
    int _spacing;
    int _hintWidth;
    int _minimumWidth;
    QList<QWidget *> _items;
};

// A button of the management pages: filled, outlined, text or icon only, with an optional glyph
// before its text; `setBusy` puts a small turning ring in the glyph's place.
class KavelinManagementButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filled, tonal, outlined, text, icon };
    KavelinManagementButton(const QString &text, Kind kind, std::optional<ManagementGlyph> glyph = std::nullopt,
                            QWidget *parent = nullptr);
    void setGlyph(std::optional<ManagementGlyph> glyph);
    std::optional<ManagementGlyph> glyph() const { return _glyph; }
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    // An accent other than the look's primary colour (a card's colour).
    void setAccent(std::optional<QColor> accent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Kind _kind;
    std::optional<ManagementGlyph> _glyph;
    std::optional<QColor> _accent;
    bool _busy = false;
    bool _hovered = false;
};

// How a management button looks, for the widget and for the cards that paint their buttons.
struct KavelinManagementButtonLook {
    QString text;
    KavelinManagementButton::Kind kind = KavelinManagementButton::Kind::text;
    std::optional<ManagementGlyph> glyph;
    std::optional<QColor> accent;
    bool enabled = true;
    bool hovered = false;
    bool focused = false;
    bool busy = false;
};
QSize managementButtonSize(const theme::KavelinTheme &theme, const KavelinManagementButtonLook &look);
void paintManagementButton(QPainter &p, const QRectF &rect, const theme::KavelinTheme &theme,
                           const KavelinManagementButtonLook &look);

// The rounded outline of a management panel over the whole of `widget` (filled with the low
// container colour unless `filled` is false).
void paintManagementPanel(QWidget *widget, qreal radius, bool filled = true);

// A floating snack bar of 4 s with the text, through the nearest messenger (the feedback root
// forwards it to a visible composer messenger when there is one).
void showManagementSnack(QWidget *context, const QString &text, qint64 durationMicros = 4'000'000);

// A question with two answers; true only for the confirming button. `objectName` names the
// dialog's content.
Task<bool> confirmManagementAction(QWidget *context, QString objectName, QString title, QString text, QString cancel,
                                   QString confirm);
// A title, a text and one closing button.
Task<void> showManagementInfo(QWidget *context, QString objectName, QString title, QString text, QString button);

// The frame of a management page: the module scaffold around `body` (compact, at most
// `maxWidth` wide) filling `page`, with the one icon action of its app bar, which is returned.
struct KavelinManagementFrame {
    QString title;
    QString subtitle;
    shell::KavelinShellIcon icon = shell::KavelinShellIcon::info;
    int maxWidth = 1280;
    QString action; // the action's text and tooltip
    ManagementGlyph glyph = ManagementGlyph::refresh;
    QString actionName;
};
KavelinManagementButton *installManagementFrame(QWidget *page, const access::KavelinAccessContext &context, QWidget *body,
                                                const KavelinManagementFrame &frame);

// A muted line under `field`, shown once its text reaches its maximum length, so that a name cut
// at the limit is never cut silently. Owned by the caller's layout.
QLabel *managementLengthNotice(QLineEdit *field, const QString &what);

// The id of the workspace the context selects strictly; empty without one.
QString selectedManagementWorkspaceId(const access::KavelinAccessContext &context);

} // namespace kavelin::management
