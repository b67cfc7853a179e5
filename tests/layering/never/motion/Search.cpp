// A search that reads a code table.
#include "bitstream/Tables.h"
