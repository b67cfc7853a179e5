// Table of live encoders: handles are 32-bit names for contexts.
#pragma once
#include <cstdint>

struct EncoderContext;

// Registers a context; returns its handle, or 0 when the table is full.
uint32_t Handle_Register(EncoderContext* ctx);
// The live context of a handle, or nullptr for 0, closed or unknown handles.
EncoderContext* Handle_Lookup(uint32_t handle);
// Removes a handle and returns its context (nullptr if it was not live).
EncoderContext* Handle_Release(uint32_t handle);
