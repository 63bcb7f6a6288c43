#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace kavelin::workspace_actions {
class KavelinColorPresets;
}

namespace kavelin::management {

class KavelinManagementButton;

// The labels page's inline form: name, colour code with its swatch, "Couleur personnalisée",
// the save button (create, save or copy) and, while editing, "Annuler"; the proposed colours
// under it while the fields are enabled. It holds the page's fields; the page decides.
class KavelinLabelsForm final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kDefaultColor = "#22D3EE";

    explicit KavelinLabelsForm(QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *colorField() const { return _color; }
    KavelinManagementButton *saveButton() const { return _save; }
    KavelinManagementButton *cancelButton() const { return _cancel; }
    KavelinManagementButton *customColorButton() const { return _custom; }
    workspace_actions::KavelinColorPresets *presets() const { return _presets; }
    QLabel *readOnlyLine() const { return _readOnly; }
    QLabel *nameLimitLine() const { return _nameLimit; }

    // What the form shows: the rights, whether it edits (an editing id or a copy) or copies,
    // and whether a save runs.
    void setState(bool canLabel, bool editing, bool customizing, bool saving);

signals:
    void saveRequested();
    void cancelRequested();
    void customColorRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void colorTyped();

    QLabel *_readOnly = nullptr;
    QLineEdit *_name = nullptr;
    QLabel *_nameLimit = nullptr;
    QLineEdit *_color = nullptr;
    QWidget *_swatch = nullptr;
    KavelinManagementButton *_custom = nullptr;
    KavelinManagementButton *_save = nullptr;
    KavelinManagementButton *_cancel = nullptr;
    workspace_actions::KavelinColorPresets *_presets = nullptr;
};

// The search field (with its clear button) and the count of the labels it leaves.
class KavelinLabelsSearchBar final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinLabelsSearchBar(QWidget *parent = nullptr);
    QLineEdit *field() const { return _field; }
    KavelinManagementButton *clearButton() const { return _clear; }
    QLabel *countLabel() const { return _count; }
    void setCount(int count);

signals:
    void changed(const QString &text);

private:
    QLineEdit *_field = nullptr;
    KavelinManagementButton *_clear = nullptr;
    QLabel *_count = nullptr;
};

} // namespace kavelin::management
