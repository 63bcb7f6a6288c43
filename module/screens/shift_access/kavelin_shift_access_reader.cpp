/*
 * Fetches the shift access answer by one remote call with an empty argument object and hands its
 * value to the snapshot decoder. The client is looked up at each read, not at construction.
 */
#include "shift_access/kavelin_shift_access_reader.h"

#include "runtime/composition/composition_slot.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::shift_access {

KavelinShiftAccessReader::KavelinShiftAccessReader(ClientSource client) : _client(std::move(client)) {}

KavelinShiftAccessReader &KavelinShiftAccessReader::shared() { return CompositionSlot<KavelinShiftAccessReader>::get(); }

Task<KavelinShiftAccessSnapshot> KavelinShiftAccessReader::read() {
    // A given source has the last word: if it returns null, the read throws and does not fall back
    // to the shared client.
    supabase::SupabaseClient *client = _client ? _client() : supabase::SupabaseClient::shared();
    if (!client) throw std::runtime_error(std::string("backend client not initialised")); // g++ 12: no literal in a coroutine throw
    supabase::RpcOptions options;
    options.timeoutMicros = timeoutMicros;
    const supabase::Answer answer = co_await client->rpcAnswer(QStringLiteral("kavelin_read_my_shift_access_v1"), Json::object(), options);
    co_return KavelinShiftAccessSnapshot::decode(answer.value);
}

} // namespace kavelin::shift_access
