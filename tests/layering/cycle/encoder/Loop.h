// A header that includes its own includer.
#pragma once
#include "api/Loop.h"
