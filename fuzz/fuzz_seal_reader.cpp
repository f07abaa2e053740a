// TSealReader over arbitrary frames under a fixed key and header. Byte 0 picks
// the suite; the rest is the frame stream. The reader may only refuse with the
// core's error or the stream layer's read error.
#include "fuzz/fuzz_common.h"

namespace {

const fuzz::TFixedPayload& Fixed(uint8_t Options) {
    static const fuzz::TFixedPayload Gcm(0);
    static const fuzz::TFixedPayload ChaCha(fuzz::OptChaCha);
    return (Options & fuzz::OptChaCha) ? ChaCha : Gcm;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) {
        return 0;
    }
    const fuzz::TFixedPayload& F = Fixed(Data[0]);
    plat::TMemoryStream Src(oru::TBytes(Data + 1, Data + Size));
    vel::TSealReader R(Src, F.Cipher(), F.Key, F.HeaderBytes, F.Header.Prefix, F.Header.Chunk);
    vel::TSealInStream In(R);
    uint8_t Buf[1500];
    try {
        // Alternate the three ways callers read, with sizes that straddle chunks.
        for (int Round = 0;; ++Round) {
            const int32_t Want = 1 + (Round * 397) % static_cast<int32_t>(sizeof Buf);
            int32_t Got = 0;
            switch (Round % 3) {
            case 0:
                Got = R.ReadSome(Buf, Want);
                break;
            case 1:
                Got = In.Read(Buf, Want);
                break;
            default:
                R.Read(Buf, Want);
                Got = Want;
                break;
            }
            if (Got == 0) {
                break;
            }
        }
    } catch (const vel::EVelError&) {
    } catch (const plat::EReadError&) {
    }
    return 0;
}
