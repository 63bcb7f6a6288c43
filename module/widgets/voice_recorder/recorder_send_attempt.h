#pragma once

#include "runtime/async/task.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// One hand-over of a recorded note to the page's send operation. The page's send path carries it
// explicitly (down to the outbox) and reports through it: acceptance naming the note's file, or
// a notice the page showed. Reports after the run ended, or naming another file, change nothing.
class RecorderSendAttempt final : public std::enable_shared_from_this<RecorderSendAttempt> {
public:
    explicit RecorderSendAttempt(QString id) : _id(std::move(id)) {}

    const QString &id() const { return _id; }
    bool accepted() const { return _accepted; }
    const std::optional<QString> &notice() const { return _notice; }
    bool active() const { return _active; }

    // `fileName` is compared with the attempt's id as the platform's base name of a path.
    void reportAccepted(const QString &fileName);
    void reportNotice(const QString &text);

    // Runs the page's callback with this attempt; a reported acceptance counts as true, also when
    // the callback then fails.
    using Callback = std::function<Task<bool>(std::shared_ptr<RecorderSendAttempt>)>;
    Task<bool> run(Callback callback);

private:
    QString _id;
    bool _accepted = false;
    std::optional<QString> _notice;
    bool _active = true;
};

} // namespace kavelin::message
