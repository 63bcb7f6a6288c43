#include "support/test_registry.h"
