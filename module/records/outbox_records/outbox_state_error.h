#pragma once

#include <QString>
#include <stdexcept>

namespace kavelin::message {

// A send refused in a known state: the message is a machine code (or a French text for the
// agent). Its text form, where one is shown or matched, is "Bad state: " and the message.
class OutboxStateError : public std::runtime_error {
public:
    explicit OutboxStateError(QString message) : std::runtime_error(message.toStdString()), _message(std::move(message)) {}
    const QString &message() const { return _message; }
    QString textForm() const { return QStringLiteral("Bad state: ") + _message; }

private:
    QString _message;
};

} // namespace kavelin::message
