#pragma once

#include <QObject>
#include <QString>

namespace kavelin::message {

// The draft as the composer sees it: the text, the selection (base and extent offsets, -1 when
// there is none) and whether an input-method composition is still open.
struct ComposerTextValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    bool composing = false;

    static ComposerTextValue collapsed(QString text, int caret) {
        return ComposerTextValue{std::move(text), caret, caret, false};
    }
    static ComposerTextValue atEnd(QString text) {
        const int end = int(text.size());
        return collapsed(std::move(text), end);
    }
    int selectionStart() const { return qMin(selectionBase, selectionExtent); }
    int selectionEnd() const { return qMax(selectionBase, selectionExtent); }
    bool operator==(const ComposerTextValue &) const = default;
};

// Holds the draft of one composer; owned by the composer's host, which may swap it. The text
// field mirrors it both ways; every change is announced once.
class ComposerTextController final : public QObject {
    Q_OBJECT
public:
    explicit ComposerTextController(QObject *parent = nullptr) : QObject(parent) {}

    const ComposerTextValue &value() const { return _value; }
    QString text() const { return _value.text; }
    void setValue(const ComposerTextValue &value) {
        if (value == _value) return;
        _value = value;
        emit valueChanged();
    }
    void setText(const QString &text) { setValue(ComposerTextValue::atEnd(text)); }
    void clear() { setValue(ComposerTextValue::collapsed(QString(), 0)); }

signals:
    void valueChanged();

private:
    ComposerTextValue _value = ComposerTextValue::collapsed(QString(), 0);
};

} // namespace kavelin::message
