#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "composer/chat_emoji_catalog.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QScrollArea;
class QLineEdit;
class QToolButton;
class QHBoxLayout;

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

class ChatEmojiGrid;
class ChatEmojiPreferences;
class ChatEmojiProfiles;
class ComposerTextController;

// The picker's colours: a black dark look, another dark look, a light look.
struct ChatEmojiPickerPalette {
    QColor backdrop;
    QColor surfaceStart;
    QColor surfaceEnd;
    QColor border;
    QColor shadow;
    static ChatEmojiPickerPalette fromTheme(const theme::KavelinTheme &theme);
};

// "Visages et personnes"…, "Visages"…, "smileys"…: a category's label, tab text and id.
QString chatEmojiCategoryLabel(ChatEmojiCategory category);
QString chatEmojiCategoryTabText(ChatEmojiCategory category);
QString chatEmojiCategoryName(ChatEmojiCategory category);

// The nine tabs in a horizontally scrolling row 54 px high; the current one tinted.
class ChatEmojiTabs final : public QWidget {
    Q_OBJECT
public:
    explicit ChatEmojiTabs(QWidget *parent = nullptr);
    void setCurrent(ChatEmojiCategory category);
    ChatEmojiCategory current() const { return _current; }
    QToolButton *tab(ChatEmojiCategory category) const;

signals:
    void selected(ChatEmojiCategory category);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChatEmojiCategory _current = ChatEmojiCategory::smileys;
    QList<QToolButton *> _tabs;
    QScrollArea *_scroll = nullptr;
};

// The picker's content: tabs, the French search, the label line with the count, the tone row of
// the emoji asked for, the grid and the footer (history hint, backspace, close). Every pick goes
// into `controller` at its caret at once; the picker stays open.
class ChatEmojiPanel final : public QWidget {
    Q_OBJECT
public:
    ChatEmojiPanel(ComposerTextController *controller, std::shared_ptr<ChatEmojiPreferences> preferences,
                   QWidget *parent = nullptr);

    ChatEmojiCategory category() const { return _category; }
    QString query() const;
    const std::optional<ChatEmojiEntry> &toneTarget() const { return _toneTarget; }
    bool categoryChosen() const { return _categoryChosen; }
    QString labelText() const;
    QString footerHint() const;
    ChatEmojiGrid *grid() const { return _grid; }
    QLineEdit *searchField() const { return _search; }
    ChatEmojiTabs *tabs() const { return _tabs; }
    QWidget *toneRow() const { return _toneRow; }
    ChatEmojiPreferences *preferences() const { return _preferences.get(); }
    // The footer's hint after a write told whether it was kept.
    void refreshHint();

    void chooseCategory(ChatEmojiCategory category);
    void select(const ChatEmojiEntry &entry, const std::optional<ChatEmojiEntry> &base = std::nullopt,
                const std::optional<QString> &tone = std::nullopt);
    void showToneRow(const ChatEmojiEntry &entry);
    // The tone row of `entry`: its base first (the default), then the five toned forms.
    static QList<ChatEmojiEntry> toneChoices(const ChatEmojiEntry &entry);

signals:
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild(bool toTop);
    void applyLook();

    QPointer<ComposerTextController> _controller;
    std::shared_ptr<ChatEmojiPreferences> _preferences;
    ChatEmojiCategory _category = ChatEmojiCategory::smileys;
    std::optional<ChatEmojiEntry> _toneTarget;
    bool _categoryChosen = false;
    ChatEmojiTabs *_tabs = nullptr;
    QLineEdit *_search = nullptr;
    QAction *_glass = nullptr;
    QAction *_clear = nullptr;
    QToolButton *_backspace = nullptr;
    QToolButton *_close = nullptr;
    QLabel *_label = nullptr;
    QWidget *_toneRow = nullptr;
    QHBoxLayout *_toneLayout = nullptr;
    ChatEmojiGrid *_grid = nullptr;
    QLabel *_hint = nullptr;
    int _listed = 0;
};

// The picker's layer over the whole window: the blurred, tinted screen (a press on it closes the
// picker) and, at the bottom centre inside 12 px, the panel's box of at most 720 × 560.
class ChatEmojiPickerSurface final : public QWidget {
    Q_OBJECT
public:
    ChatEmojiPickerSurface(ComposerTextController *controller, std::shared_ptr<ChatEmojiPreferences> preferences,
                           QImage backdrop, QWidget *parent = nullptr);
    ChatEmojiPanel *panel() const { return _panel; }
    QRect panelBox() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QImage _backdrop;
    QWidget *_box = nullptr;
    ChatEmojiPanel *_panel = nullptr;
};

struct ChatEmojiPickerOptions {
    // None: the program's profiles over the preferences plug-in.
    ChatEmojiProfiles *profiles = nullptr;
    // None: the signed-in session's user (no profile when the backend client is not ready).
    std::function<std::optional<QString>()> profileId;
};

// Opens the picker over `context`'s window writing into `controller`; takes the focus from
// `focusTarget` meanwhile and gives it back once closed (when it still exists).
Task<void> showChatEmojiPickerDialog(QWidget *context, QWidget *focusTarget, ComposerTextController *controller,
                                     ChatEmojiPickerOptions options = {});

} // namespace kavelin::message
