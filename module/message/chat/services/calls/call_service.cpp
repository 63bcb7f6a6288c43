/*
 * Holds the process's pointer to the installed calling service and counts sleep blockers by token.
 */
#include "message/chat/services/calls/call_service.h"

namespace kavelin::message {

namespace call_service {
namespace {

CallService *&installed() {
    static CallService *service = nullptr;
    return service;
}

} // namespace
} // namespace call_service

CallService *CallService::instance() { return call_service::installed(); }

void CallService::setInstance(CallService *service) { call_service::installed() = service; }

int CallService::retainSleepBlocker() {
    // Tokens rise from 1, so each holder releases its own; releasing one twice changes nothing.
    const int token = ++_nextToken;
    _sleepBlockers.insert(token);
    return token;
}

void CallService::releaseSleepBlocker(int token) { _sleepBlockers.remove(token); }

} // namespace kavelin::message
