// DecodeHeader over arbitrary bytes: it either refuses with the core's error
// or returns a record that encodes back to the same fields.
#include "fuzz/fuzz_common.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const oru::TBytes In(Data, Data + Size);
    vel::THeader H;
    try {
        H = vel::DecodeHeader(In);
    } catch (const vel::EVelError&) {
        return 0;
    }
    // Version 2 is written back byte for byte; version 1 gains a zero flags byte.
    oru::TBytes Again = vel::EncodeHeader(H);
    if (In[4] == 1) {
        Again[4] = 1;
        Again.pop_back();
    }
    if (Again != In) {
        std::abort();
    }
    return 0;
}
