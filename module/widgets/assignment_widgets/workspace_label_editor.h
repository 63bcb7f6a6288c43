#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "assignment_widgets/workspace_labels_manager.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace kavelin::workspace_actions {
class KavelinColorPresets;
class KavelinColorSwatch;
}

namespace kavelin::message {

// A label's name and colour: the current colour first, then the eight palette colours, each
// once; "Couleur personnalisée" opens the custom colour dialog. Saving checks only that the
// name is not blank and hands back the colour as held and the trimmed name.
class WorkspaceLabelEditor final : public QWidget {
    Q_OBJECT
public:
    using CustomColorOpener = std::function<Task<std::optional<QString>>(QWidget *, QString color)>;

    static constexpr int kWidth = 440;
    static const QStringList &palette();
    // The swatches' order: the current colour (upper-cased), then the palette without it.
    static QStringList swatchOrder(const QString &current);

    explicit WorkspaceLabelEditor(std::optional<WorkspaceLabelEntry> entry, QWidget *parent = nullptr);

    void setCustomColorOpener(CustomColorOpener opener) { _openCustom = std::move(opener); }
    void setColor(const QString &color);
    const QString &color() const { return _color; }
    QLineEdit *nameField() const { return _name; }
    QStringList swatches() const;
    QString error() const;
    // Validates; with a name, emits `saved`.
    void save();
    Task<void> chooseCustomColor();

signals:
    void saved(const kavelin::message::WorkspaceLabelEdit &edit);
    void cancelled();

protected:
    // The name field has the focus once the editor shows.
    void showEvent(QShowEvent *event) override;

private:
    void rebuildSwatches();

    std::optional<WorkspaceLabelEntry> _entry;
    QString _color;
    QLineEdit *_name = nullptr;
    QLabel *_error = nullptr;
    QLabel *_icon = nullptr;
    QWidget *_swatchRow = nullptr;
    QList<workspace_actions::KavelinColorSwatch *> _swatches;
    CustomColorOpener _openCustom;
    bool _focusedOnce = false;
};

// Any colour by its hex code (and a hue and saturation/value area), or one of the proposed
// colours.
class WorkspaceLabelCustomColor final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    // "#" and six hex digits in capitals, from a text with or without one leading "#"; none else.
    static std::optional<QString> normalize(const QString &text);
    static QString format(const QColor &color);

    explicit WorkspaceLabelCustomColor(const QString &start, QWidget *parent = nullptr);

    QColor color() const { return _color; }
    QLineEdit *hexField() const { return _hex; }
    // The row of proposed colours under the code.
    workspace_actions::KavelinColorPresets *presets() const { return _presets; }
    QString error() const;
    void setAreaColor(const QColor &color);
    void save();

signals:
    void saved(const QString &color);
    void cancelled();

private:
    QColor _color;
    QLineEdit *_hex = nullptr;
    QLabel *_error = nullptr;
    QWidget *_area = nullptr;
    workspace_actions::KavelinColorPresets *_presets = nullptr;
};

Task<std::optional<WorkspaceLabelEdit>> showWorkspaceLabelEditor(QWidget *context, std::optional<WorkspaceLabelEntry> entry);
Task<std::optional<QString>> showWorkspaceLabelCustomColor(QWidget *context, QString color);
// "Supprimer cette étiquette ?" with "Annuler" and "Supprimer": true only for "Supprimer".
Task<bool> confirmWorkspaceLabelDelete(QWidget *context, QString name);

} // namespace kavelin::message
