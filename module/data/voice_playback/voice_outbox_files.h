#pragma once

#include <QString>

namespace kavelin::message {

// The folder where a recorded note's bytes are written as a file for an outbox that sends files
// from disk: "voice_outbox" in the program's local data folder (`kavelinLocalDataFolder`).
QString voiceOutboxFolder();

// Removes a delivered note's file when it is one this client wrote there: directly inside
// `folder`, named "voice_" + UUID + extension. Any other path (a picked file, a file elsewhere)
// is left alone. True when a file was removed.
bool removeDeliveredVoiceFile(const QString &path, const QString &folder = voiceOutboxFolder());

} // namespace kavelin::message
