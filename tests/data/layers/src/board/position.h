#pragma once
// A board header that reaches up into the search: the layer check must refuse it.
#include "search/thread.h"
