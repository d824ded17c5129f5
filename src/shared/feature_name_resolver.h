// The feature-name resolver, also reachable under this name.
#pragma once

#include "shared/debug/resolver.h"
