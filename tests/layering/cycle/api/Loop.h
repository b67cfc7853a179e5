// A header that includes its own includer.
#pragma once
#include "encoder/Loop.h"
