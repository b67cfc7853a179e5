// Variable-length code tables and the lookup tables of quantisation,
// reconstruction and motion search.
#pragma once
#include <cstdint>

struct EncoderSetup;

// `code` is written as its low `length` bits. In the TCOEF tables `code`
// lacks the final sign bit that `length` counts.
struct VlcEntry {
    int32_t length;
    uint16_t code;
};

// Copies every constant table into the setup record and fills the
// (already allocated) clip and absolute-value tables.
void Fill_Code_Tables(EncoderSetup* setup);
