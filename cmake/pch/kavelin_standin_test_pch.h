// The header of the suites that run the module's classes against a seeded stand-in (see
// KavelinBuildSpeed.cmake): on top of the suites' own, the fixtures' headers that nearly every
// such suite includes, about two CPU seconds of parsing per suite. Headers of ours: a change to
// one of them rebuilds those suites, which include it anyway.
#pragma once

#include "kavelin_test_pch.h"

#include "runtime/clock/fake_clock.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"
#include "support/async_test.h"
#include "support/loopback_wait.h"
#include "support/standin_client.h"
#include "support/test_registry.h"
#include "support/test_services.h"
