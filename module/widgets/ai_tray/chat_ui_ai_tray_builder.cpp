/*
 * Builds and paints the tray of AI suggestions for a chat page: a robot status line, suggestion
 * cards with rating buttons, status chips and relance actions, inside one scroll area. Data comes
 * in through setView, which stores the view and redraws from it; clicks go out through the
 * callbacks given at construction. The suggestions section is cleared and built anew for a new
 * view, for a palette or parent change, and for a resize that alters the column count or the
 * header's shape. Pointers to widgets made there, such as the refresh button, should therefore not
 * be kept across a rebuild.
 */
#include "ai_tray/chat_ui_ai_tray_builder.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "bubbles/bubble_spinner.h"
#include "ai_tray/ai_tray_presentation.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::message {

namespace ai_tray_detail {



class GlyphLabel final : public QWidget {
public:
    // The colour is fixed at construction, so a theme change reaches this widget only when
    // rebuildSuggestions creates a new one.
    GlyphLabel(AiTrayGlyph glyph, QColor colour, QWidget *parent) : QWidget(parent), _glyph(glyph), _colour(colour) {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        paintAiTrayGlyph(painter, _glyph, QRectF(rect()), _colour);
    }

private:
    AiTrayGlyph _glyph;
    QColor _colour;
};

// The rounded frame of a suggestion.
class CardFrame final : public QFrame {
public:
    // Only the accent is handed in; the fill is looked up in the theme at each paint. The border
    // keeps its old accent until the card itself is rebuilt.
    explicit CardFrame(QColor accent, QWidget *parent = nullptr) : QFrame(parent), _accent(accent) {}

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
        painter.setPen(QPen(theme::colors::withOpacity(_accent, 0.30), 1));
        // A theme may leave surfaceContainerLow unset, which shows as an invalid QColor; the plain
        // surface colour then stands in.
        painter.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
        // The half-pixel inset centres the 1-pixel pen on the outermost pixels. Without it half of
        // the line would fall outside the widget and be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QColor _accent;
};

} // namespace ai_tray_detail

namespace atd = ai_tray_detail;

// Glyph shapes are written in unit coordinates and p scales them to the box, so one set of numbers
// serves every size. In an 18-pixel box, p(0.5, 0.5) lies 9 pixels from the left and top, and the
// pen is 18 × 0.09 = 1.62 wide.
void paintAiTrayGlyph(QPainter &painter, AiTrayGlyph glyph, const QRectF &box, const QColor &colour) {
    // Pairs with the restore at the end. The thumb-down case flips the transform and the sparkle
    // case swaps pen and brush, so a return from inside the switch would leak those changes into
    // the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    // Centres the square in a box that is not square: a 30 by 20 box gives s = 20 and a start 5
    // pixels in from the left.
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    const auto p = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // The 1.4 floor takes over below about 15.6 pixels, so small glyphs keep a visible stroke.
    QPen pen(colour, std::max(1.4, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case AiTrayGlyph::thumbUp:
    case AiTrayGlyph::thumbDown: {
        if (glyph == AiTrayGlyph::thumbDown) {
            // Moves the box centre to the origin, flips vertically and moves back, so the thumb-up
            // drawing is reused in place. In a square box a point at height 0.20 lands at 0.80.
            painter.translate(box.center());
            painter.scale(1, -1);
            painter.translate(-box.center());
        }
        painter.drawRect(QRectF(p(0.18, 0.48), p(0.32, 0.82)));
        QPainterPath hand;
        hand.moveTo(p(0.40, 0.48));
        hand.lineTo(p(0.52, 0.20));
        hand.quadTo(p(0.62, 0.18), p(0.60, 0.32));
        hand.lineTo(p(0.57, 0.42));
        hand.lineTo(p(0.78, 0.42));
        hand.quadTo(p(0.86, 0.44), p(0.83, 0.54));
        hand.lineTo(p(0.76, 0.78));
        hand.quadTo(p(0.73, 0.82), p(0.68, 0.82));
        hand.lineTo(p(0.40, 0.82));
        hand.closeSubpath();
        painter.drawPath(hand);
        break;
    }
    case AiTrayGlyph::editNote:
        painter.drawLine(p(0.18, 0.30), p(0.52, 0.30));
        painter.drawLine(p(0.18, 0.48), p(0.44, 0.48));
        painter.drawLine(p(0.18, 0.66), p(0.34, 0.66));
        painter.drawLine(p(0.46, 0.82), p(0.82, 0.46));
        painter.drawLine(p(0.42, 0.86), p(0.46, 0.82));
        break;
    case AiTrayGlyph::flag: {
        painter.drawLine(p(0.26, 0.14), p(0.26, 0.88));
        QPainterPath banner;
        // The path is left open on its left side because the pole drawn just before already covers
        // that edge.
        banner.moveTo(p(0.26, 0.18));
        banner.lineTo(p(0.80, 0.18));
        banner.lineTo(p(0.66, 0.36));
        banner.lineTo(p(0.80, 0.54));
        banner.lineTo(p(0.26, 0.54));
        painter.drawPath(banner);
        break;
    }
    case AiTrayGlyph::sparkle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Each of the four curves uses the star's centre as its control point, which pulls the
        // sides inward between the tips. The shape is filled, not stroked, hence the pen switched
        // off above.
        const auto star = [&](QPointF c, double r) {
            QPainterPath path;
            path.moveTo(c + QPointF(0, -r));
            path.quadTo(c, c + QPointF(r, 0));
            path.quadTo(c, c + QPointF(0, r));
            path.quadTo(c, c + QPointF(-r, 0));
            path.quadTo(c, c + QPointF(0, -r));
            painter.drawPath(path);
        };
        star(p(0.42, 0.56), s * 0.36);
        star(p(0.78, 0.22), s * 0.16);
        break;
    }
    }
    painter.restore();
}

// The button shows no text, so the tooltip also serves as the accessible name for screen readers.
AiTrayIconButton::AiTrayIconButton(AiTrayGlyph glyph, const QString &tooltip, QWidget *parent)
    : QAbstractButton(parent), _glyph(glyph) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
}

void AiTrayIconButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    // At rest no disc is drawn. A pressed button gets the stronger 0.14 tint even while the
    // pointer is over it; hovering alone gives 0.08.
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::colors::withOpacity(theme.scheme.onSurface, isDown() ? 0.14 : 0.08));
        painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    // At the hinted size of 34 pixels, the inset of 8 on each side leaves an 18-pixel glyph.
    paintAiTrayGlyph(painter, _glyph, QRectF(rect()).adjusted(8, 8, -8, -8), theme.muted());
}

// buildCard holds the same four strings in its own table, so a rating added or renamed here has to
// be changed there too.
const QStringList &ChatUiAiTray::ratings() {
    static const QStringList all{QStringLiteral("good"), QStringLiteral("bad"), QStringLiteral("rewrite"), QStringLiteral("escalate")};
    return all;
}

// The layout and _scroll must exist before the closing rebuildSuggestions call, because
// sectionWidth reads the layout's margins and the scroll bar's width.
ChatUiAiTray::ChatUiAiTray(ChatUiAiTrayCallbacks callbacks, QWidget *parent) : QFrame(parent), _callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("ai_tray"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 4, 10);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("ai_tray.scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A permanent bar keeps the usable width the same whether or not the content overflows, which
    // lets sectionWidth subtract it unconditionally. A bar that came and went could change the
    // column count, and with it the height.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->viewport()->setAutoFillBackground(false);
    _content = new QWidget;
    _content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);
    // The builder captures the tray and reads _view when it runs, so the row reflects the view
    // current at that moment, not the one present at construction.
    _robot = new KavelinDismissibleNotice(robotLineIdentity(_view), [this](std::function<void()> dismiss) {
        return buildRobotLine(dismiss);
    }, _content);
    _robot->setObjectName(QStringLiteral("ai_tray.robot"));
    column->addWidget(_robot);
    _suggestions = new QWidget(_content);
    _suggestions->setObjectName(QStringLiteral("ai_tray.suggestions"));
    new QVBoxLayout(_suggestions);
    _suggestions->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_suggestions);
    column->addStretch(1);
    _scroll->setWidget(_content);
    outer->addWidget(_scroll);
    // With the Maximum policy the size hint is the upper bound: a layout may shrink the tray but
    // not stretch it past its content.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    rebuildSuggestions();
}

void ChatUiAiTray::setMargins(double horizontalMargin, double spacing) {
    // The card stands off the page's sides by the margin, and off what is above and below by
    // 0.6 × the spacing; its content keeps its own padding inside.
    const int side = int(horizontalMargin + 0.5), edge = int(0.6 * spacing + 0.5);
    // Adding 0.5 before the cast rounds non-negative values to the nearest pixel: a spacing of 12
    // gives 7.2 and an edge of 7. The margins are also stored in _card because paintEvent insets
    // the painted frame by the same amount.
    _card = QMargins(side, edge, side, edge);
    layout()->setContentsMargins(QMargins(12, 10, 4, 10) + _card);
    updateGeometry();
    update();
}

// The request is stored unclamped and resolved separately, so it can be applied again when the
// owner section appears or goes.
void ChatUiAiTray::setMaxHeight(std::optional<double> maxHeight) {
    _maxHeight = maxHeight;
    setMaximumHeight(resolvedMaxHeight());
    updateGeometry();
}

// An explicit maximum is raised to at least 260. Otherwise the height comes from the screen: 1040
// available pixels give 830, or 790 with the owner section shown, and 400 pixels would give 190,
// so 260 is used. With no screen at all, 800 is assumed.
int ChatUiAiTray::resolvedMaxHeight() const {
    if (_maxHeight) return int(std::max(*_maxHeight, double(kMinimumHeight)));
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 800;
    return std::max(screenHeight - (_ownerShown ? 250 : 210), kMinimumHeight);
}

// Follows the content until the cap is reached, after which the scroll area takes over. Under a
// cap of 830, content of 300 asks for 320 and content of 1000 asks for 830.
QSize ChatUiAiTray::sizeHint() const {
    const int contentHeight = _content->sizeHint().height() + 20;
    return {QFrame::sizeHint().width(), std::min(contentHeight, resolvedMaxHeight())};
}

// The tray takes ownership: a replaced section is scheduled for deletion, while passing the
// current one again changes nothing. The section sits in _content, outside _suggestions, which is
// why rebuilds leave it alone.
void ChatUiAiTray::setOwnerSection(QWidget *section) {
    if (_owner == section) return;
    if (_owner) _owner->deleteLater();
    _owner = section;
    if (!section) return;
    auto *column = static_cast<QVBoxLayout *>(_content->layout());
    section->setParent(_content);
    column->insertWidget(0, section);
    // Changing a widget's parent hides it, so visibility has to be set after setParent.
    section->setVisible(_ownerShown);
}

void ChatUiAiTray::setOwnerSectionShown(bool shown) {
    // Without a section the flag stays false, so setOwnerSection has to be called before a request
    // to show it can take effect.
    _ownerShown = shown && _owner;
    if (_owner) _owner->setVisible(_ownerShown);
    // Passes the stored value back in because the screen-based maximum depends on _ownerShown.
    setMaxHeight(_maxHeight);
}

// A section of 800 gives cards of 320; a section of 600 gives one card of 600.
int ChatUiAiTray::cardWidthFor(int sectionWidth) {
    return sectionWidth >= kSideBySideFrom ? std::min(kCardWidth, sectionWidth) : sectionWidth;
}

// The order of the tests sets the priority: first loading, then an error, then the status. Loading
// counts only while no status is held, so a refresh keeps the known state on screen, whereas an
// error replaces it. An absent or idle status yields no text, which hides the line.
QString ChatUiAiTray::robotLineText(const ChatUiAiTrayView &view) {
    if (view.countryYesStatusLoading && !view.countryYesStatus) return QStringLiteral("Robot pays automatique : chargement...");
    if (view.countryYesStatusError && !view.countryYesStatusError->isEmpty()) return *view.countryYesStatusError;
    if (!view.countryYesStatus || view.countryYesStatus->isIdle()) return {};
    const CountryYesConversationStatus &status = *view.countryYesStatus;
    QString text = QStringLiteral("Robot pays automatique : ") + aiTrayRobotStateLabel(status.robotState);
    if (status.latestControlKind && !status.latestControlKind->isEmpty())
        text += QStringLiteral(" | dernière commande = ") + *status.latestControlKind;
    return text;
}

// Includes the control message's id, which the text does not show: a second command of the same
// kind gives the same text but a different identity. Absent values become empty strings, so absent
// and empty compare equal.
QVariant ChatUiAiTray::robotLineIdentity(const ChatUiAiTrayView &view) {
    const auto &status = view.countryYesStatus;
    return QStringList{view.loadedConversationId.value_or(QString()), QString::number(view.countryYesStatusLoading),
                       view.countryYesStatusError.value_or(QString()), status ? status->robotState : QString(),
                       status ? status->latestControlKind.value_or(QString()) : QString(),
                       status ? status->latestControlMessageId.value_or(QString()) : QString()};
}

// Returns null when there is nothing to say. The label starts empty, and styleRobotLine fills it
// through _robotText, so that member has to be set before the call.
QWidget *ChatUiAiTray::buildRobotLine(const std::function<void()> &dismiss) {
    if (robotLineText(_view).isEmpty()) return nullptr;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    _robotText = aiTrayPlainLabel(QString(), row);
    _robotText->setObjectName(QStringLiteral("ai_tray.robot.text"));
    layout->addWidget(_robotText, 1);
    auto *close = new KavelinNoticeCloseButton(std::nullopt, row);
    close->setObjectName(QStringLiteral("ai_tray.robot.close"));
    close->setToolTip(QStringLiteral("Fermer la notification"));
    // Using the row as the connection's context ends the connection with the row, and the lambda
    // keeps its own copy of dismiss.
    connect(close, &QAbstractButton::clicked, row, [dismiss]() { dismiss(); });
    layout->addWidget(close, 0, Qt::AlignTop);
    styleRobotLine();
    return row;
}

// Applies text, weight and colour to the existing label, and does nothing once that label is gone,
// since _robotText is a QPointer. The loading and error tests follow the same priority as
// robotLineText; changing one without the other would give a line the wrong colour.
void ChatUiAiTray::styleRobotLine() {
    if (!_robotText) return;
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const bool loadingLine = _view.countryYesStatusLoading && !_view.countryYesStatus;
    const bool errorLine = !loadingLine && _view.countryYesStatusError && !_view.countryYesStatusError->isEmpty();
    QColor colour = theme.muted();
    if (errorLine)
        colour = theme.scheme.error;
    else if (!loadingLine && _view.countryYesStatus)
        colour = aiTrayRobotStateColor(theme.scheme.secondary, theme.scheme.error, _view.countryYesStatus->robotState, theme);
    _robotText->setText(robotLineText(_view));
    QFont font = _robotText->font();
    // Only a robot state is shown in bold; loading and error lines stay regular.
    font.setBold(!loadingLine && !errorLine);
    _robotText->setFont(font);
    QPalette palette = _robotText->palette();
    palette.setColor(QPalette::WindowText, colour);
    _robotText->setPalette(palette);
}

void ChatUiAiTray::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    // A new look reaches the tray as a new palette: the colours chosen at build follow it.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) && !_restyling) {
        // Guards against re-entry: should restyling itself cause another such event on the tray,
        // the nested call skips the rebuild rather than recursing.
        _restyling = true;
        styleRobotLine();
        rebuildSuggestions();
        _restyling = false;
    }
}

// _view is replaced first because the row builder, styleRobotLine and rebuildSuggestions read it
// from the member instead of taking a parameter.
void ChatUiAiTray::setView(const ChatUiAiTrayView &view) {
    _view = view;
    const QVariant identity = robotLineIdentity(_view);
    _robot->setVisible(!robotLineText(_view).isEmpty());
    _robot->setIdentity(identity);
    // Needed even when the identity is unchanged, since an existing label still has to receive the
    // current text and colour.
    styleRobotLine();
    rebuildSuggestions();
    updateGeometry();
}

int ChatUiAiTray::sectionWidth() const {
    // From the tray's own width: in its resize the scroll area has not been laid out yet.
    const QMargins outer = layout()->contentsMargins(); // the card's margins included
    const int bar = _scroll->verticalScrollBar()->sizeHint().width();
    // The 8 is the content column's right margin. With a tray of 900, outer margins of 12 and 4
    // and a bar of 14, the section is 862 wide. A tray not yet sized is clamped to 0.
    return std::max(0, width() - outer.left() - outer.right() - bar - 8);
}

void ChatUiAiTray::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    const int width = sectionWidth();
    // Each further card needs its width plus a gap of 8, hence the 8 added to both sides. A width
    // of 780 gives 788 / 328 = 2 columns, and the third appears at 976.
    const int columns = width >= kSideBySideFrom ? std::max(1, (width + 8) / (kCardWidth + 8)) : 1;
    const bool narrow = width < kRefreshBesideTitleFrom;
    // Most resizes only stretch what is there. Crossing 780 jumps between one and two columns, so
    // the switch from full-width to fixed-width cards is caught by the column count alone.
    if (columns != _laidOutColumns || narrow != _laidOutNarrowHeader) rebuildSuggestions();
}

// A width of 0 means that the card fills its cell. The card is created without a parent and gets
// one when the grid holding it joins the section's layout, so the theme is taken from the tray.
QWidget *ChatUiAiTray::buildCard(const QString &suggestion, int width) {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    auto *card = new atd::CardFrame(theme.scheme.secondary);
    card->setObjectName(QStringLiteral("ai_tray.card"));
    // Side by side at a fixed width; alone, as wide as the section.
    if (width > 0)
        card->setFixedWidth(width);
    else
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 8, 6);
    auto *text = aiTrayPlainLabel(suggestion, card);
    text->setObjectName(QStringLiteral("ai_tray.card.text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(2);
    auto *insert = new QPushButton(QStringLiteral("Insérer"), card);
    insert->setObjectName(QStringLiteral("ai_tray.card.insert"));
    // The text is captured by value, so the click sends what this card shows even if _view has
    // been replaced meanwhile.
    connect(insert, &QPushButton::clicked, this, [this, suggestion]() {
        if (_callbacks.insert) _callbacks.insert(suggestion);
    });
    actions->addWidget(insert);
    actions->addStretch(1);
    struct Rating {
        AiTrayGlyph glyph;
        const char *tooltip;
        const char *rating;
    };
    static const Rating kRatings[] = {{AiTrayGlyph::thumbUp, "Utile", "good"},
                                      {AiTrayGlyph::thumbDown, "Pas pertinent", "bad"},
                                      {AiTrayGlyph::editNote, "Demander une réécriture", "rewrite"},
                                      {AiTrayGlyph::flag, "Escalade humaine", "escalate"}};
    for (const Rating &r : kRatings) {
        auto *button = new AiTrayIconButton(r.glyph, QString::fromUtf8(r.tooltip), card);
        const QString rating = QString::fromLatin1(r.rating);
        button->setObjectName(QStringLiteral("ai_tray.card.rate.") + rating);
        // The rating is fixed per button, but the conversation id is read from _view at the moment
        // of the click.
        connect(button, &QAbstractButton::clicked, this, [this, rating]() {
            if (_callbacks.feedback) _callbacks.feedback(_view.conversationId, rating);
        });
        actions->addWidget(button);
    }
    column->addLayout(actions);
    return card;
}

// Works from _view and the current width alone, and records the column count and header shape it
// used so that resizeEvent can tell when they no longer fit.
void ChatUiAiTray::rebuildSuggestions() {
    auto *section = static_cast<QVBoxLayout *>(_suggestions->layout());
    clearAiTrayLayout(section);
    section->setSpacing(8);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QColor accent = theme.scheme.secondary;
    const int width = sectionWidth();
    _laidOutNarrowHeader = width < kRefreshBesideTitleFrom;

    // Header: the title, and "Rafraîchir" beside it (under it when narrow).
    auto *title = new QWidget(_suggestions);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(new atd::GlyphLabel(AiTrayGlyph::sparkle, accent, title));
    auto *heading = aiTrayPlainLabel(QStringLiteral("Suggestions Kavelin"), title, true, 1.1);
    heading->setWordWrap(false);
    titleRow->addWidget(heading, 1);
    auto *refreshRow = new QWidget(_suggestions);
    auto *refreshLayout = new QHBoxLayout(refreshRow);
    refreshLayout->setContentsMargins(0, 0, 0, 0);
    if (_view.loading) refreshLayout->addWidget(new BubbleSpinner(14, 2, accent, refreshRow));
    _refresh = new QPushButton(QStringLiteral("Rafraîchir"), refreshRow);
    _refresh->setObjectName(QStringLiteral("ai_tray.refresh"));
    // Disabled during a load, so a second request cannot be started from here until a view with
    // loading off arrives.
    _refresh->setEnabled(!_view.loading);
    connect(_refresh, &QPushButton::clicked, this, [this]() {
        if (_callbacks.loadSuggestions) _callbacks.loadSuggestions(_view.conversationId);
    });
    refreshLayout->addWidget(_refresh);
    if (_laidOutNarrowHeader) {
        section->addWidget(title);
        refreshLayout->addStretch(1);
        section->addWidget(refreshRow);
    } else {
        titleRow->addWidget(refreshRow);
        section->addWidget(title);
    }

    // Only the presence of the id matters; its value is not shown.
    if (_view.replyMemberId) {
        auto *member = aiTrayPlainLabel(QStringLiteral("Réponses proposées au nom de Kavelin"), _suggestions, false, 0.9, theme.muted());
        member->setObjectName(QStringLiteral("ai_tray.member"));
        section->addWidget(member);
    }
    const bool notice = _view.disabledNotice && !_view.disabledNotice->isEmpty();
    if (notice) {
        auto *line = aiTrayPlainLabel(*_view.disabledNotice, _suggestions, true, 0.9, accent);
        line->setObjectName(QStringLiteral("ai_tray.disabled"));
        section->addWidget(line);
    }
    if (_view.error && !_view.error->isEmpty()) {
        auto *line = aiTrayPlainLabel(*_view.error, _suggestions, false, 0.9, theme.scheme.error);
        line->setObjectName(QStringLiteral("ai_tray.error"));
        section->addWidget(line);
    }
    // The hint is held back during a load and when a disabled notice explains the absence. An
    // error does not suppress it, so both lines can appear together.
    if (_view.suggestions.isEmpty() && !_view.loading && !notice) {
        auto *empty = aiTrayPlainLabel(QStringLiteral("Aucune suggestion pour l’instant. Appuie sur « Rafraîchir »."), _suggestions, false, 1.0, theme.muted());
        empty->setObjectName(QStringLiteral("ai_tray.empty"));
        section->addWidget(empty);
    }
    // Has to stay the same formula as in resizeEvent; if they differed, resizes would rebuild
    // needlessly or miss a change.
    _laidOutColumns = width >= kSideBySideFrom ? std::max(1, (width + 8) / (kCardWidth + 8)) : 1;
    if (!_view.suggestions.isEmpty()) {
        auto *grid = new QGridLayout;
        grid->setSpacing(8);
        const bool sideBySide = width >= kSideBySideFrom;
        const int cardWidth = sideBySide ? cardWidthFor(width) : 0;
        for (int i = 0; i < _view.suggestions.size(); ++i)
            grid->addWidget(buildCard(_view.suggestions.at(i), cardWidth), i / _laidOutColumns, i % _laidOutColumns,
                            sideBySide ? Qt::AlignLeft | Qt::AlignTop : Qt::Alignment());
        // Gives the leftover width to an empty extra column, which keeps the fixed-width cards
        // packed to the left.
        if (sideBySide) grid->setColumnStretch(_laidOutColumns, 1);
        section->addLayout(grid);
    }
    // The chips depend on the status being present, not on its state, so an idle robot hides its
    // line above but still shows them.
    if (_view.countryYesStatus) {
        const CountryYesConversationStatus &status = *_view.countryYesStatus;
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        const auto yesNo = [](bool value) { return value ? QStringLiteral("Oui") : QStringLiteral("Non"); };
        chips->addWidget(buildAiTrayStatusChip(accent, QStringLiteral("Dans la liste de relance"), yesNo(status.inRelanceList)));
        chips->addWidget(buildAiTrayStatusChip(accent, QStringLiteral("Relance active"), yesNo(status.relanceActiveForContact)));
        if (status.relanceReason && !status.relanceReason->isEmpty())
            chips->addWidget(buildAiTrayStatusChip(theme.muted(), QStringLiteral("Raison"), *status.relanceReason));
        chips->addStretch(1);
        section->addLayout(chips);
    }
    section->addWidget(aiTrayPlainLabel(QStringLiteral("Actions de relance (confirmation requise)"), _suggestions, true, 0.95));
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    struct Action {
        const char *key;
        const char *label;
    };
    static const Action kActions[] = {{"add_to_relance_list", "Ajouter à la liste de relance"},
                                      {"remove_from_relance_list", "Retirer de la liste de relance"}};
    for (const Action &a : kActions) {
        const QString key = QString::fromLatin1(a.key);
        const QString label = QString::fromUtf8(a.label);
        auto *button = new QPushButton(label, _suggestions);
        button->setObjectName(QStringLiteral("ai_tray.action.") + key);
        // Key and label are copied into the lambda because the loop's variables are gone by the
        // time of a click.
        connect(button, &QPushButton::clicked, this, [this, key, label]() {
            if (_callbacks.operatorAction) _callbacks.operatorAction(key, label);
        });
        actions->addWidget(button);
    }
    actions->addStretch(1);
    section->addLayout(actions);
}

void ChatUiAiTray::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QColor accent = theme.scheme.secondary;
    painter.setPen(QPen(theme::colors::withOpacity(accent, 0.45), 1));
    const QColor base = theme.scheme.surfaceContainer.isValid() ? theme.scheme.surfaceContainer : theme.scheme.surface;
    painter.setBrush(theme::colors::blend(theme::colors::withOpacity(accent, 0.06), base));
    // Removing _card leaves the outer margins unpainted, so the frame stands clear of its
    // neighbours.
    painter.drawRoundedRect(QRectF(rect().marginsRemoved(_card)).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace kavelin::message
