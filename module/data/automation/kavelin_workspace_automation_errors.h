#pragma once

#include <QString>
#include <stdexcept>

namespace kavelin::workspace_automation {

// The automation area's failures carry machine codes (several limit codes of one refusal joined
// by ","); screens map them to their own French texts and never show them as they are.

// A state the automation cannot go on from: a refused reply, a changed scope, broken limits.
class KavelinAutomationStateError : public std::runtime_error {
public:
    explicit KavelinAutomationStateError(const QString &code) : std::runtime_error(code.toStdString()) {}
    QString code() const { return QString::fromStdString(what()); }
};

// A reply that breaks its contract ("AUTOMATION_CONTRACT_INVALID").
class KavelinAutomationFormatError final : public std::runtime_error {
public:
    explicit KavelinAutomationFormatError(const QString &code) : std::runtime_error(code.toStdString()) {}
    QString code() const { return QString::fromStdString(what()); }
};

// An argument refused before anything is sent: its name, the message and the refused value.
class KavelinAutomationArgumentError final : public std::invalid_argument {
public:
    KavelinAutomationArgumentError(QString name, const QString &message, QString value = {})
        : std::invalid_argument(message.toStdString()), _name(std::move(name)), _value(std::move(value)) {}
    QString name() const { return _name; }
    QString message() const { return QString::fromStdString(what()); }
    QString value() const { return _value; }

private:
    QString _name;
    QString _value;
};

} // namespace kavelin::workspace_automation
