#pragma once

#include "assignment_widgets/agent_picker_option.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class QToolButton;

namespace kavelin::widgets {
class HighQualityAvatar;
class QzPopupSurface;
} // namespace kavelin::widgets

namespace kavelin::message {

// The row background and border: stronger when selected; `emphasize` strengthens the border of
// a row that is not selected.
struct AgentPickerTileDecoration {
    QColor fill;
    QColor border;
    double borderWidth = 1;
    QColor shadow; // transparent: none
    int radius = 16;
};
AgentPickerTileDecoration agentPickerTileDecoration(const QWidget *context, bool selected, bool emphasize = false);

// One agent: avatar, name, e-mail (else reference), and the shift badge ("Assigner" or "Off").
// Without a tap operation (busy, or not enabled) it takes no clicks.
class AgentPickerAgentTile final : public QWidget {
    Q_OBJECT
public:
    AgentPickerAgentTile(AgentPickerOption option, bool selected, bool tappable, QWidget *parent = nullptr);
    const AgentPickerOption &option() const { return _option; }
    bool isSelected() const { return _selected; }
    bool isTappable() const { return _tappable; }
    widgets::HighQualityAvatar *avatar() const { return _avatar; }
    QString subtitle() const;
    QString badgeText() const { return _option.onShift ? QStringLiteral("Assigner") : QStringLiteral("Off"); }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    AgentPickerOption _option;
    bool _selected;
    bool _tappable;
    widgets::HighQualityAvatar *_avatar = nullptr;
};

// "Non assigné — Disponible pour tous": the row that releases the conversation.
class AgentPickerUnassignedTile final : public QWidget {
    Q_OBJECT
public:
    AgentPickerUnassignedTile(bool selected, bool tappable, QWidget *parent = nullptr);
    bool isSelected() const { return _selected; }
    bool isTappable() const { return _tappable; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool _selected;
    bool _tappable;
};

// What the picker shows; the owner hands a new set whenever loading, busy or the holder change.
struct AgentPickerSurfaceInputs {
    QList<AgentPickerOption> options; // in display order
    std::optional<QString> currentAssigneeId;
    bool loading = false;
    bool busy = false;
    bool showUnassignedOption = false;
    QString emptyText;
    // Optional for owners with their own wording.
    QString title = QStringLiteral("Assigner à…");
    QString hint = QStringLiteral("Rechercher agent…");
    // Options whose row takes no tap (an owner that refuses some agents); empty: every row.
    QList<QString> disabledMemberIds;
};

// The searchable list of support agents inside the design system's popup surface: a header
// (title, progress mark while busy), the search field and the rows, optionally led by the
// "unassigned" row. It only reports choices; while busy no row passes a tap.
class AgentPickerSurface final : public QWidget {
    Q_OBJECT
public:
    enum class Body { loading, empty, list };

    explicit AgentPickerSurface(AgentPickerSurfaceInputs inputs, QWidget *parent = nullptr);
    // Keeps the search text.
    void setInputs(AgentPickerSurfaceInputs inputs);
    const AgentPickerSurfaceInputs &inputs() const { return _inputs; }

    QString query() const { return _query; }
    void setQuery(const QString &text);
    void clearQuery();
    Body body() const { return _body; }
    QLineEdit *searchField() const { return _search; }
    QToolButton *clearButton() const { return _clear; }
    QLabel *emptyLabel() const { return _emptyLabel; }
    QWidget *busyMark() const { return _busyMark; }
    QList<AgentPickerAgentTile *> agentTiles() const;
    AgentPickerUnassignedTile *unassignedTile() const;

    // Screen width − 24, between 320 and 620; height at most 75 % of the screen.
    static int widthFor(int screenWidth);
    static int maxHeightFor(int screenHeight);

    QSize sizeHint() const override;

signals:
    void selected(const AgentPickerSelection &selection);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    void rebuildBody();
    void rebuildHeader();

    AgentPickerSurfaceInputs _inputs;
    QString _query;
    Body _body = Body::loading;
    widgets::QzPopupSurface *_popup = nullptr;
    QLabel *_title = nullptr;
    QWidget *_busyMark = nullptr;
    QLineEdit *_search = nullptr;
    QToolButton *_clear = nullptr;
    QStackedWidget *_stack = nullptr;
    QWidget *_loadingPage = nullptr;
    QWidget *_emptyPage = nullptr;
    QLabel *_emptyLabel = nullptr;
    QWidget *_listPage = nullptr;
    QVBoxLayout *_rows = nullptr;
    bool _restyling = false;
};

} // namespace kavelin::message
