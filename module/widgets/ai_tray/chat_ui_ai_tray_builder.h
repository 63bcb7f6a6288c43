#pragma once

#include "ai_tray/chat_ui_ai_tray_view.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace kavelin::message {

class KavelinDismissibleNotice;

// The glyphs the tray paints itself.
enum class AiTrayGlyph { thumbUp, thumbDown, editNote, flag, sparkle };
void paintAiTrayGlyph(QPainter &painter, AiTrayGlyph glyph, const QRectF &box, const QColor &colour);

// A small round icon button with a tooltip (the ratings of a suggestion card).
class AiTrayIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    AiTrayIconButton(AiTrayGlyph glyph, const QString &tooltip, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AiTrayGlyph _glyph;
};

// What the tray asks of its page.
struct ChatUiAiTrayCallbacks {
    std::function<void(QString conversationId, QString rating)> feedback;
    std::function<void(QString suggestion)> insert;
    std::function<void(QString conversationId)> loadSuggestions;
    // A relance-list action, with the button's text as its label (confirmed by the page).
    std::function<void(QString actionKey, QString label)> operatorAction;
};

// The AI tray above the chat page's composer: a rounded card holding the robot banner and the
// suggestions section, scrolling inside its maximum height. It keeps no state but the robot
// line's dismissal: every `setView` redraws from the controller's state.
class ChatUiAiTray final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 260;
    // Suggestion cards sit side by side, at most this wide, from a section this wide.
    static constexpr int kCardWidth = 320;
    static constexpr int kSideBySideFrom = 780;
    static constexpr int kRefreshBesideTitleFrom = 520;
    // The ratings a card sends.
    static const QStringList &ratings();

    explicit ChatUiAiTray(ChatUiAiTrayCallbacks callbacks, QWidget *parent = nullptr);

    void setView(const ChatUiAiTrayView &view);
    const ChatUiAiTrayView &view() const { return _view; }
    // The page's maximum (none: the screen's height less the fixed margins); never under 260.
    void setMaxHeight(std::optional<double> maxHeight);
    int resolvedMaxHeight() const;
    void setMargins(double horizontalMargin, double spacing);
    // The owner's section, first in the tray, kept across redraws; shown or not at each build.
    void setOwnerSection(QWidget *section);
    void setOwnerSectionShown(bool shown);
    bool ownerSectionShown() const { return _ownerShown; }

    // The width of a suggestion card in a section of `sectionWidth`.
    static int cardWidthFor(int sectionWidth);
    // The robot line's text, empty when none is shown; the line's identity.
    static QString robotLineText(const ChatUiAiTrayView &view);
    static QVariant robotLineIdentity(const ChatUiAiTrayView &view);

    KavelinDismissibleNotice *robotBanner() const { return _robot; }
    QPushButton *refreshButton() const { return _refresh; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void styleRobotLine();
    void rebuildSuggestions();
    QWidget *buildCard(const QString &suggestion, int width);
    QWidget *buildRobotLine(const std::function<void()> &dismiss);
    int sectionWidth() const;

    ChatUiAiTrayCallbacks _callbacks;
    ChatUiAiTrayView _view;
    std::optional<double> _maxHeight;
    QMargins _card;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    KavelinDismissibleNotice *_robot = nullptr;
    QWidget *_suggestions = nullptr;
    QPointer<QWidget> _owner;
    bool _ownerShown = false;
    QPointer<QPushButton> _refresh;
    QPointer<QLabel> _robotText;
    bool _restyling = false;
    int _laidOutColumns = -1;
    bool _laidOutNarrowHeader = false;
};

} // namespace kavelin::message
