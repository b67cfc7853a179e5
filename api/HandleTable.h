// Table of live encoders: handles are 32-bit names for contexts, and every
// call on an encoder enters and leaves it through the table, which keeps
// overlapping calls apart and a context alive while a call uses it.
#pragma once
#include <cstdint>

struct EncoderContext;

// Encoders that can be live at once.
constexpr uint32_t kMaxLiveEncoders = 4096;

// Registers a context; returns its handle, or 0 when the table is full.
// Handles come from one counter over 1 to 2^32 - 1 shared by all encoders:
// a value is issued again only after every other value has been issued
// (values still live when the counter comes round are passed over).
uint32_t Handle_Register(EncoderContext* ctx);

enum class HandleAccess : uint32_t {
    kShared,     // reads what only creation writes, or fields kept atomic
    kExclusive,  // one at a time: coding, option changes
};

enum class HandleRefusal : uint32_t {
    kNone,
    kDead,  // 0, closed, being closed, or never issued
    kBusy,  // an exclusive call is under way on the encoder
};

// One call's hold on an encoder, from Handle_Enter to Handle_Leave.
struct HandleUse {
    EncoderContext* ctx;  // nullptr when refused
    HandleRefusal refusal;
    uint32_t entry;
    HandleAccess access;
};

// Enters a call: shared calls are refused only for dead handles, exclusive
// ones also while another exclusive call is under way. Never waits.
HandleUse Handle_Enter(uint32_t handle, HandleAccess access);
// Leaves a call that Handle_Enter admitted.
void Handle_Leave(const HandleUse& use);

// Holds an encoder for the length of one exported call.
class EncoderCall {
public:
    EncoderCall(uint32_t handle, HandleAccess access) : use_(Handle_Enter(handle, access)) {}
    ~EncoderCall() { Handle_Leave(use_); }
    EncoderCall(const EncoderCall&) = delete;
    EncoderCall& operator=(const EncoderCall&) = delete;
    EncoderContext* ctx() const { return use_.ctx; }
    HandleRefusal refusal() const { return use_.refusal; }

private:
    HandleUse use_;
};

// Closes a handle: from this call on it is dead to every new call; waits
// for the calls already inside to leave, removes it and returns its
// context, now the caller's alone. nullptr when the handle was not live or
// is already being closed.
EncoderContext* Handle_Release(uint32_t handle);

// The context of a live handle without entering it: for single-threaded
// inspection only (tests, benchmarks), never for the exported functions.
EncoderContext* Handle_Lookup(uint32_t handle);

// Test hook, internal (never exported): at most `capacity` live encoders
// (1 to kMaxLiveEncoders) and handle values from 1 to `last_value`, the
// next one issued being `next_value`. Returns the previous limits in the
// same three places, so that a test can restore them. Only while no other
// thread creates or closes encoders.
void Handle_Test_Limits(uint32_t* capacity, uint32_t* last_value, uint32_t* next_value);
