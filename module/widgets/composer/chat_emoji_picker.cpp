/*
 * Runs the emoji picker popup, from opening it over a blurred window to inserting the picked
 * emoji. showChatEmojiPickerDialog loads the profile's preferences, grabs the window and shows a
 * ChatEmojiPickerSurface, which places a box holding the ChatEmojiPanel. The panel's state is its
 * category, the search text and the emoji whose tones are asked for; tabs, typing, long presses
 * and picks change that state and then call rebuild, which refills everything shown. A pick
 * inserts into the text controller, is recorded in the preferences and leaves the popup open.
 */
#include "composer/chat_emoji_picker.h"

#include "chat_kit/painted_icon.h"
#include "composer/chat_emoji_grid.h"
#include "composer/chat_emoji_preferences.h"
#include "composer/chat_emoji_text_edit.h"
#include "composer/composer_icons.h"
#include "inbox_kit/kavelin_mobile_typography.h"
#include "popups/kavelin_popups.h"
#include "runtime/composition/composition_slot.h"
#include "app_services/session_user_source.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/snapshot_blur.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <array>

namespace kavelin::message {

using namespace kavelin::theme;

namespace emoji_picker {

// Same order as the enum, which other code relies on: setCurrent pairs tab i with entry i here,
// and tab() indexes the buttons by the enum's value.
constexpr std::array<ChatEmojiCategory, 9> kCategories{
    ChatEmojiCategory::recent, ChatEmojiCategory::smileys, ChatEmojiCategory::animals,
    ChatEmojiCategory::foods,  ChatEmojiCategory::activities, ChatEmojiCategory::travel,
    ChatEmojiCategory::objects, ChatEmojiCategory::symbols, ChatEmojiCategory::flags};

// The tab's picture: an emoji of the category, painted in the emoji face.
QString tabGlyph(ChatEmojiCategory category) {
    switch (category) {
    case ChatEmojiCategory::recent: return QStringLiteral("\U0001F552");
    case ChatEmojiCategory::smileys: return QStringLiteral("\U0001F642");
    case ChatEmojiCategory::animals: return QStringLiteral("\U0001F43E");
    case ChatEmojiCategory::foods: return QStringLiteral("\U0001F354");
    case ChatEmojiCategory::activities: return QStringLiteral("\U0001F3C3");
    // U+FE0F asks for the emoji form of a character that may otherwise be drawn as plain text.
    case ChatEmojiCategory::travel: return QStringLiteral("\U0001F3D9\uFE0F");
    case ChatEmojiCategory::objects: return QStringLiteral("\U0001F4A1");
    case ChatEmojiCategory::symbols: return QStringLiteral("\U0001F523");
    case ChatEmojiCategory::flags: return QStringLiteral("\U0001F3F3\uFE0F");
    }
    return {};
}

// A tab: the glyph (19 px) over the tab text (10 px), tinted when current.
class EmojiTabButton final : public QToolButton {
public:
    EmojiTabButton(ChatEmojiCategory category, QWidget *parent) : QToolButton(parent), _category(category) {
        setObjectName(QStringLiteral("emoji_tab.") + chatEmojiCategoryName(category));
        setToolTip(chatEmojiCategoryLabel(category));
        setAccessibleName(chatEmojiCategoryLabel(category));
        setCheckable(true);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        // Nine tabs and the row's margins need 9 x 78 + 8 = 710 px; a narrower viewport scrolls.
        setFixedSize(78, 54);
    }

protected:
    // Replaces the stock painting entirely, so hover and current states are drawn by hand; the
    // current tab's tint wins over hover.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme theme = kavelinThemeOf(this);
        const QRectF box = QRectF(rect()).adjusted(3, 4, -3, -4);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(theme.scheme.primary, 0.14));
            p.drawRoundedRect(box, 10, 10);
        } else if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(theme.scheme.onSurface, 0.06));
            p.drawRoundedRect(box, 10, 10);
        }
        p.setFont(chatEmojiFont(19));
        p.setPen(theme.scheme.onSurface);
        p.drawText(QRectF(box.left(), box.top() + 3, box.width(), 24), Qt::AlignCenter, tabGlyph(_category));
        QFont label = theme.font(KavelinTextRole::labelSmall, isChecked() ? QFont::DemiBold : QFont::Medium);
        label.setPixelSize(10);
        p.setFont(label);
        p.setPen(isChecked() ? theme.scheme.primary : theme.muted());
        p.drawText(QRectF(box.left(), box.top() + 28, box.width(), 16), Qt::AlignCenter, chatEmojiCategoryTabText(_category));
    }

private:
    ChatEmojiCategory _category;
};

// A small flat icon button of the footer.
QToolButton *footerButton(ComposerIcon icon, const QString &tooltip, const QString &name, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(30, 30);
    const KavelinTheme theme = kavelinThemeOf(parent);
    // Twice the pixels with a device ratio of 2: painting still uses 18 x 18 units and the icon
    // stays sharp on dense screens.
    QPixmap pixmap(QSize(18, 18) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    composer_icons::paint(p, QRectF(0, 0, 18, 18), icon, theme.muted());
    p.end();
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(18, 18));
    return button;
}

// The backspace key's picture: a left-pointing key with a cross.
QIcon backspaceIcon(const QColor &color) {
    // The same 36 px canvas in 18 units as in footerButton. The colour is baked in, so a new theme
    // needs a new icon.
    QPixmap pixmap(QSize(18, 18) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath key;
    key.moveTo(6, 3.5);
    key.lineTo(16, 3.5);
    key.lineTo(16, 14.5);
    key.lineTo(6, 14.5);
    key.lineTo(1.5, 9);
    key.closeSubpath();
    p.drawPath(key);
    p.drawLine(QPointF(8.5, 6.5), QPointF(13, 11.5));
    p.drawLine(QPointF(13, 6.5), QPointF(8.5, 11.5));
    return QIcon(pixmap);
}

// The box of the panel: the palette's gradient, a 1 px border, radius 20, its content clipped.
class PanelBox final : public QWidget {
public:
    explicit PanelBox(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat_emoji_panel_surface"));
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const ChatEmojiPickerPalette palette = ChatEmojiPickerPalette::fromTheme(kavelinThemeOf(this));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, palette.surfaceStart);
        gradient.setColorAt(1, palette.surfaceEnd);
        p.setPen(QPen(palette.border, 1));
        p.setBrush(gradient);
        // Half a pixel inwards puts the middle of the 1 px pen on pixel centres; on the plain
        // rectangle, half the border would fall outside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }
    // The mask has to follow the size, as an old one would cut into a larger box. It also clips
    // the child widgets, which a rounded background alone does not.
    void resizeEvent(QResizeEvent *) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 20, 20);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

} // namespace emoji_picker

using namespace emoji_picker;

ChatEmojiPickerPalette ChatEmojiPickerPalette::fromTheme(const KavelinTheme &theme) {
    using colors::argb;
    // Opaque black must be tested first: such a theme is dark too and would take the next branch.
    if (theme.isDark() && theme.scheme.surface.rgba() == 0xFF000000u)
        return {argb(0x24101720), argb(0xBF0A1017), argb(0xBF121C27), argb(0x4D6FCEFF), argb(0x403AA8E6)};
    if (theme.isDark()) return {argb(0x1E0C0F12), argb(0xBF151A1F), argb(0xBF222B33), argb(0x4D9AB9D1), argb(0x2B7DB8DA)};
    return {argb(0x14AABFD8), argb(0xBFEAF3FB), argb(0xBFD4E1ED), argb(0x4D4F8EC1), argb(0x2463A6D8)};
}

QString chatEmojiCategoryLabel(ChatEmojiCategory category) {
    switch (category) {
    case ChatEmojiCategory::recent: return QStringLiteral("Récents");
    case ChatEmojiCategory::smileys: return QStringLiteral("Visages et personnes");
    case ChatEmojiCategory::animals: return QStringLiteral("Animaux et nature");
    case ChatEmojiCategory::foods: return QStringLiteral("Aliments et boissons");
    case ChatEmojiCategory::activities: return QStringLiteral("Activités");
    case ChatEmojiCategory::travel: return QStringLiteral("Voyages et lieux");
    case ChatEmojiCategory::objects: return QStringLiteral("Objets");
    case ChatEmojiCategory::symbols: return QStringLiteral("Symboles");
    case ChatEmojiCategory::flags: return QStringLiteral("Drapeaux");
    }
    return {};
}

// Short forms for the 78 px tabs. The categories not listed use their full label.
QString chatEmojiCategoryTabText(ChatEmojiCategory category) {
    switch (category) {
    case ChatEmojiCategory::smileys: return QStringLiteral("Visages");
    case ChatEmojiCategory::animals: return QStringLiteral("Nature");
    case ChatEmojiCategory::foods: return QStringLiteral("Aliments");
    case ChatEmojiCategory::travel: return QStringLiteral("Voyages");
    default: return chatEmojiCategoryLabel(category);
    }
}

QString chatEmojiCategoryName(ChatEmojiCategory category) {
    // Indexed by the enum's value, so the order must follow it. The names end up in the tabs'
    // object names, such as "emoji_tab.foods".
    static const std::array<const char *, 9> names{"recent", "smileys", "animals", "foods", "activities",
                                                   "travel", "objects", "symbols", "flags"};
    return QString::fromLatin1(names[std::size_t(category)]);
}

ChatEmojiTabs::ChatEmojiTabs(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_emoji_tabs"));
    setFixedHeight(54);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // No bar over the tab texts: the row scrolls with the wheel or a drag of the trackpad.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll = scroll;
    // Wheel events arrive at the viewport, not at the scroll area, so the filter sits there.
    scroll->viewport()->installEventFilter(this);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, #qt_scrollarea_viewport, #qt_scrollarea_viewport > QWidget "
                                         "{ background: transparent; }"));
    // Made without a parent: setWidget below takes ownership of it.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(0);
    for (ChatEmojiCategory category : kCategories) {
        auto *tab = new EmojiTabButton(category, row);
        // A click toggles the checkable button by itself, so pressing the current tab would
        // uncheck it. The panel answers the signal with rebuild, whose setCurrent puts the marks
        // right again.
        connect(tab, &QToolButton::clicked, this, [this, category]() { emit selected(category); });
        layout->addWidget(tab);
        _tabs.append(tab);
    }
    layout->addStretch(1);
    scroll->setWidget(row);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    setCurrent(_current);
}

void ChatEmojiTabs::setCurrent(ChatEmojiCategory category) {
    _current = category;
    // setChecked emits toggled but not clicked, so this cannot loop back into selected.
    for (qsizetype i = 0; i < _tabs.size(); ++i) _tabs[i]->setChecked(kCategories[std::size_t(i)] == category);
}

bool ChatEmojiTabs::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Wheel && _scroll && watched == _scroll->viewport()) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        QScrollBar *bar = _scroll->horizontalScrollBar();
        // A plain wheel has only a vertical delta, used here sideways: one notch down, -120, moves
        // the bar 120 to the right, and the bar clamps to its own range. A horizontal delta takes
        // precedence.
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QToolButton *ChatEmojiTabs::tab(ChatEmojiCategory category) const { return _tabs.value(qsizetype(category)); }

ChatEmojiPanel::ChatEmojiPanel(ComposerTextController *controller, std::shared_ptr<ChatEmojiPreferences> preferences,
                               QWidget *parent)
    : QWidget(parent), _controller(controller), _preferences(std::move(preferences)) {
    setObjectName(QStringLiteral("chat_emoji_panel"));
    const KavelinTheme theme = kavelinThemeOf(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 4);
    column->setSpacing(6);

    _tabs = new ChatEmojiTabs(this);
    connect(_tabs, &ChatEmojiTabs::selected, this, &ChatEmojiPanel::chooseCategory);
    column->addWidget(_tabs);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("chat_emoji_search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher un emoji"));
    _search->setFixedHeight(38);
    _search->setFont(theme.font(KavelinTextRole::bodyMedium));
    _glass = _search->addAction(QIcon(), QLineEdit::LeadingPosition);
    _clear = new QAction(this);
    _clear->setObjectName(QStringLiteral("chat_emoji_search_clear"));
    _clear->setToolTip(QStringLiteral("Effacer la recherche"));
    _clear->setText(QStringLiteral("Effacer la recherche"));
    _search->addAction(_clear, QLineEdit::TrailingPosition);
    _clear->setVisible(false);
    // Choosing the same category again empties the field, so leaving a search and picking a tab
    // share one path.
    connect(_clear, &QAction::triggered, this, [this]() { chooseCategory(_category); });
    connect(_search, &QLineEdit::textChanged, this, [this]() {
        _categoryChosen = true;
        // A tone row belongs to the list it was asked from, so new text closes it. query() is
        // trimmed, so typing spaces alone shows no clear button.
        _toneTarget.reset();
        _clear->setVisible(!query().isEmpty());
        rebuild(true);
    });
    column->addWidget(_search);

    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("chat_emoji_category_label"));
    column->addWidget(_label);

    _toneRow = new QWidget(this);
    _toneRow->setObjectName(QStringLiteral("chat_emoji_tone_row"));
    _toneRow->setFixedHeight(42);
    _toneLayout = new QHBoxLayout(_toneRow);
    _toneLayout->setContentsMargins(0, 0, 0, 0);
    _toneLayout->setSpacing(2);
    _toneRow->hide();
    column->addWidget(_toneRow);

    _grid = new ChatEmojiGrid(this);
    // The grid's pick carries no base or tone; those come with the tone row's buttons.
    connect(_grid, &ChatEmojiGrid::selected, this, [this](const ChatEmojiEntry &displayed) { select(displayed); });
    connect(_grid, &ChatEmojiGrid::longPressed, this, &ChatEmojiPanel::showToneRow);
    column->addWidget(_grid, 1);

    auto *footer = new QWidget(this);
    footer->setFixedHeight(34);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(2, 0, 0, 0);
    footerRow->setSpacing(2);
    _hint = new QLabel(footer);
    _hint->setObjectName(QStringLiteral("chat_emoji_footer_hint"));
    footerRow->addWidget(_hint, 1);
    // Only a first icon: applyLook swaps in the backspace drawing before the constructor ends.
    auto *backspace = footerButton(ComposerIcon::close, QStringLiteral("Effacer le caractère précédent"),
                                   QStringLiteral("chat_emoji_backspace"), footer);
    _backspace = backspace;
    connect(backspace, &QToolButton::clicked, this, [this]() {
        if (_controller) backspaceChatEmoji(*_controller);
    });
    footerRow->addWidget(backspace);
    auto *close = footerButton(ComposerIcon::close, QStringLiteral("Fermer les emojis"), QStringLiteral("chat_emoji_close"),
                               footer);
    _close = close;
    connect(close, &QToolButton::clicked, this, [this]() { emit closeRequested(); });
    footerRow->addWidget(close);
    column->addWidget(footer);

    // The profile's preferences are read when the picker opens: a history opens the recent tab.
    if (_preferences && !_categoryChosen && !_preferences->recent().isEmpty()) _category = ChatEmojiCategory::recent;
    // Uses the search field, its actions, both labels and both footer buttons without checks, so
    // it has to stay after their creation.
    applyLook();
    rebuild(true);
}

// applyLook restyles children only and so does not send this panel another palette change.
void ChatEmojiPanel::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The look arrives with the popup's theme, after the panel was made.
    if (event->type() == QEvent::PaletteChange) applyLook();
}

// Icons are painted pixmaps with the colour inside, and the field's colours live in a style sheet,
// so a theme change has to redo them. It can run repeatedly, since it only replaces values.
void ChatEmojiPanel::applyLook() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor muted = theme.muted();
    _glass->setIcon(paintedIcon(16, [muted](QPainter &p) {
        p.setPen(QPen(muted, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QRectF(2, 2, 9, 9));
        p.drawLine(QPointF(10, 10), QPointF(14, 14));
    }));
    _clear->setIcon(paintedIcon(16, [muted](QPainter &p) { composer_icons::paint(p, QRectF(1, 1, 14, 14), ComposerIcon::close, muted); }));
    _close->setIcon(paintedIcon(18, [muted](QPainter &p) { composer_icons::paint(p, QRectF(0, 0, 18, 18), ComposerIcon::close, muted); }));
    _backspace->setIcon(backspaceIcon(muted));
    _search->setFont(theme.font(KavelinTextRole::bodyMedium));
    const QColor fill = colors::withOpacity(theme.scheme.onSurface, theme.isDark() ? 0.08 : 0.06);
    // The radius of 19 is half the field's fixed height of 38, which rounds the ends fully.
    // HexArgb keeps the fill's opacity in the colour text; the plain name() would drop it.
    _search->setStyleSheet(QStringLiteral("QLineEdit#chat_emoji_search { border: none; border-radius: 19px; "
                                          "padding: 0 8px; background: %1; color: %2; }")
                               .arg(fill.name(QColor::HexArgb), theme.scheme.onSurface.name()));
    // The style sheet gives no placeholder colour, so it is set through the palette.
    QPalette searchPalette = _search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, muted);
    _search->setPalette(searchPalette);
    for (QLabel *label : {_label, _hint}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, muted);
        label->setPalette(palette);
    }
    _label->setFont(theme.font(KavelinTextRole::labelMedium, QFont::DemiBold));
    _hint->setFont(theme.font(KavelinTextRole::labelSmall));
}

QString ChatEmojiPanel::query() const { return _search->text().trimmed(); }

QString ChatEmojiPanel::labelText() const { return _label->text(); }

QString ChatEmojiPanel::footerHint() const { return _hint->text(); }

void ChatEmojiPanel::chooseCategory(ChatEmojiCategory category) {
    _categoryChosen = true;
    _category = category;
    _toneTarget.reset();
    {
        // Blocked, because clear() would emit textChanged and rebuild the grid a second time. The
        // clear button is therefore hidden by hand below.
        const QSignalBlocker quiet(_search);
        _search->clear();
    }
    _clear->setVisible(false);
    rebuild(true);
}

// `base` and `tone` are set when the pick comes from the tone row and absent for a grid cell.
// Without preferences nothing happens, not even the insertion. The record must precede the
// rebuild, which reads the recents and preferred tones back.
void ChatEmojiPanel::select(const ChatEmojiEntry &entry, const std::optional<ChatEmojiEntry> &base,
                            const std::optional<QString> &tone) {
    if (!_preferences) return;
    if (_controller) insertChatEmoji(*_controller, entry.emoji);
    _preferences->select(entry, base, tone);
    _toneTarget.reset();
    // The recent list and the default tone may have changed what the grid shows.
    rebuild(false);
}

void ChatEmojiPanel::showToneRow(const ChatEmojiEntry &entry) {
    // Copied before the rebuild: `entry` refers into the grid model's own list, which setItems
    // replaces.
    _toneTarget = entry;
    rebuild(false);
}

QList<ChatEmojiEntry> ChatEmojiPanel::toneChoices(const ChatEmojiEntry &entry) {
    QString plain = entry.emoji;
    // Tones are stripped first, since an entry may already carry one: U+1F44D U+1F3FD becomes
    // U+1F44D, which then gives six choices, the bare one and five toned. Adding to the unstripped
    // text would leave two tones.
    for (const QString &tone : chatEmojiSkinTones()) plain.remove(tone);
    const ChatEmojiEntry base{plain, entry.name, entry.hasSkinTone};
    QList<ChatEmojiEntry> choices{base};
    for (const QString &tone : chatEmojiSkinTones()) choices.append(withSkinTone(base, tone));
    return choices;
}

// Derives the whole view from _category, the query and _toneTarget. A query wins over the
// category, whose tab stays marked meanwhile. `toTop` is true when the list may be a different
// one, and false after a pick or a tone request, where the scroll position should hold.
void ChatEmojiPanel::rebuild(bool toTop) {
    const QString q = query();
    const bool showingRecent = _category == ChatEmojiCategory::recent && q.isEmpty();
    QList<ChatEmojiEntry> listed;
    if (!q.isEmpty())
        listed = ChatEmojiCatalog::search(q);
    else if (showingRecent)
        listed = _preferences ? _preferences->recent() : QList<ChatEmojiEntry>{};
    else
        listed = ChatEmojiCatalog::inCategory(_category);
    // Counted now, as the list is moved into the grid further down.
    _listed = int(listed.size());
    _tabs->setCurrent(_category);
    _label->setText((q.isEmpty() ? chatEmojiCategoryLabel(_category) : QStringLiteral("Résultats")) +
                    QStringLiteral(" · ") + QString::number(_listed));

    // The tone row of the emoji asked for.
    while (QLayoutItem *item = _toneLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (_toneTarget) {
        _toneLayout->addStretch(1);
        const QList<ChatEmojiEntry> choices = toneChoices(*_toneTarget);
        const KavelinTheme theme = kavelinThemeOf(this);
        for (qsizetype i = 0; i < choices.size(); ++i) {
            // Choice 0 is the bare emoji, so tones lag by one: choice 3 takes tone 2, U+1F3FD.
            const QString tone = i == 0 ? QString() : chatEmojiSkinTones()[i - 1];
            auto *cell = new QToolButton(_toneRow);
            cell->setObjectName(QStringLiteral("emoji_tone.") + tone);
            cell->setToolTip(i == 0 ? QStringLiteral("Couleur par défaut") : QStringLiteral("Choisir cette couleur"));
            cell->setAccessibleName(choices[i].emoji);
            cell->setText(choices[i].emoji);
            cell->setFont(chatEmojiFont(26));
            cell->setAutoRaise(true);
            cell->setFixedSize(40, 42);
            cell->setCursor(Qt::PointingHandCursor);
            cell->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; color: %1; }"
                                               "QToolButton:hover { background: %2; }")
                                    .arg(theme.scheme.onSurface.name(),
                                         colors::withOpacity(theme.scheme.primary, 0.12).name(QColor::HexArgb)));
            // Copied into the slot below, because `choices` ends with this block while the buttons
            // live on.
            const ChatEmojiEntry shown = choices[i];
            const ChatEmojiEntry base = choices[0];
            connect(cell, &QToolButton::clicked, this, [this, shown, base, tone]() { select(shown, base, tone); });
            _toneLayout->addWidget(cell);
        }
        _toneLayout->addStretch(1);
    }
    _toneRow->setVisible(bool(_toneTarget));

    // The display function holds its own reference, keeping the preferences alive for as long as
    // the grid's model uses it. Recents get no function: they are shown as stored, without a
    // preferred tone applied.
    std::shared_ptr<ChatEmojiPreferences> prefs = _preferences;
    ChatEmojiGridModel::Display display;
    if (!showingRecent && prefs)
        display = [prefs](const ChatEmojiEntry &entry) { return prefs->preferred(entry); };
    // Read before setItems, whose model reset may move the bar.
    const int scroll = _grid->verticalScrollBar()->value();
    _grid->setItems(std::move(listed), std::move(display));
    if (toTop)
        _grid->scrollToTop();
    else
        _grid->verticalScrollBar()->setValue(scroll);

    refreshHint();
}

// Called from rebuild and again when a write finishes, so a storage failure that shows up late
// still replaces the usual tip.
void ChatEmojiPanel::refreshHint() {
    _hint->setText(_preferences && _preferences->storageUnavailable()
                       ? QStringLiteral("Historique non enregistré sur cet appareil")
                       : QStringLiteral("Appui long ou clic droit : couleur"));
}

ChatEmojiPickerSurface::ChatEmojiPickerSurface(ComposerTextController *controller,
                                               std::shared_ptr<ChatEmojiPreferences> preferences, QImage backdrop,
                                               QWidget *parent)
    : QWidget(parent), _backdrop(std::move(backdrop)) {
    setObjectName(QStringLiteral("chat_emoji_picker_surface"));
    // The box is in no layout: resizeEvent places it by hand from panelBox.
    _box = new PanelBox(this);
    auto *layout = new QVBoxLayout(_box);
    layout->setContentsMargins(0, 0, 0, 0);
    _panel = new ChatEmojiPanel(controller, std::move(preferences), _box);
    layout->addWidget(_panel);
    connect(_panel, &ChatEmojiPanel::closeRequested, this, [this]() { closeKavelinPopup(this); });
    // A later pick answers on the event loop; the write keeps the panel's own reference.
    if (_panel->preferences())
        connect(_panel->preferences(), &ChatEmojiPreferences::writeFinished, this, [this](bool) { _panel->refreshHint(); });
}

// Centred across and resting 12 px above the bottom, at most 720 x 560. On a 1000 x 800 surface
// the area is 976 x 776, so the box starts at x = 12 + 128 = 140 and y = 787 - 560 + 1 = 228.
// Surfaces under 24 px give an empty box, not a negative one.
QRect ChatEmojiPickerSurface::panelBox() const {
    const QRect area = rect().adjusted(12, 12, -12, -12);
    const int w = qMax(0, qMin(area.width(), 720));
    const int h = qMax(0, qMin(area.height(), 560));
    return QRect(area.left() + (area.width() - w) / 2, area.bottom() - h + 1, w, h);
}

void ChatEmojiPickerSurface::resizeEvent(QResizeEvent *) { _box->setGeometry(panelBox()); }

// Paints from back to front: blurred image, tint, shadow; the panel box is a child and comes on
// top. If this layer starts 30 px below the window's top, the image is drawn at y = -30, so the
// blur lines up with what it covers. Without an image the tint stands alone.
void ChatEmojiPickerSurface::paintEvent(QPaintEvent *) {
    const ChatEmojiPickerPalette palette = ChatEmojiPickerPalette::fromTheme(kavelinThemeOf(this));
    QPainter p(this);
    // The window's blurred snapshot, at the window's place (the layer may start below its top).
    if (!_backdrop.isNull()) p.drawImage(window() ? mapFrom(window(), QPoint(0, 0)) : QPoint(0, 0), _backdrop);
    p.fillRect(rect(), palette.backdrop);
    // The panel's shadow: rings fading out over 24 px around its box.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = panelBox();
    // The widest ring goes first and the smaller ones pile up on it, so the shadow darkens towards
    // the box. Ring 12 grows by 24 px at about 2% of the shadow's alpha, ring 1 by 2 px at about
    // 23%; all sit 4 px low.
    for (int i = 12; i >= 1; --i) {
        QColor c = palette.shadow;
        c.setAlphaF(c.alphaF() * (1.0 - double(i) / 13.0) / 4.0);
        p.setBrush(c);
        const double grow = i * 2.0;
        p.drawRoundedRect(box.adjusted(-grow, -grow + 4, grow, grow + 4), 20 + grow, 20 + grow);
    }
}

// A press outside the box closes the popup. The event is accepted either way, so it does not
// travel on to a parent widget.
void ChatEmojiPickerSurface::mousePressEvent(QMouseEvent *event) {
    if (!panelBox().contains(event->position().toPoint())) closeKavelinPopup(this);
    event->accept();
}

Task<void> showChatEmojiPickerDialog(QWidget *context, QWidget *focusTarget, ComposerTextController *controller,
                                     ChatEmojiPickerOptions options) {
    if (!context) co_return;
    std::optional<QString> profileId;
    try {
        // The caller's own source of the id wins over the shared session slot; with neither, the
        // id stays empty and load is called with no profile.
        if (options.profileId)
            profileId = options.profileId();
        else if (auto *users = CompositionSlot<services::SessionUserSource>::getOrNull())
            profileId = users->currentUserId();
    } catch (...) {
        profileId.reset(); // the backend client is not ready: nobody to remember for
    }
    ChatEmojiProfiles &profiles = options.profiles ? *options.profiles : ChatEmojiProfiles::shared();
    std::shared_ptr<ChatEmojiPreferences> preferences = profiles.load(profileId);
    // Widgets can be destroyed while the dialog is open, so guarded pointers cross the co_await in
    // place of the raw ones.
    QPointer<QWidget> focus = focusTarget;
    if (focus) focus->clearFocus();
    QWidget *window = context->window();
    // Taken before the dialog exists, so the picture holds the window without the popup.
    QImage backdrop = window ? ui::snapshot_blur::blur(window->grab().toImage(), 2) : QImage();
    QPointer<ComposerTextController> target = controller;
    QPointer<QWidget> caller = context;
    // Captures by value, so the builder never refers back into this coroutine's frame.
    const KavelinPopupBuilder builder = [target, preferences, backdrop, caller](QWidget *popupContext) -> QWidget * {
        auto *surface = new ChatEmojiPickerSurface(target, preferences, backdrop);
        const KavelinTheme here = kavelinThemeOf(popupContext);
        // The surface has no parent yet, so it is given the theme found at the popup's context.
        local_theme::set(surface, here);
        return KavelinMobileTypography::capture(caller ? caller.data() : popupContext, surface);
    };
    KavelinGeneralDialogOptions dialog;
    // The surface paints its own tint, so the barrier adds none.
    dialog.barrierColor = QColor(Qt::transparent);
    dialog.barrierLabel = QStringLiteral("Fermer le sélecteur d’emojis");
    dialog.transitionDurationMs = 80;
    co_await showKavelinGeneralDialog(context, builder, dialog);
    // Runs once the dialog has closed. The focus goes back only if both the target and the caller
    // still exist.
    if (focus && caller) focus->setFocus(Qt::OtherFocusReason);
}

} // namespace kavelin::message
