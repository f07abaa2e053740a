// The entry-stream parser of UnlockToFolder. The input, after an options byte
// (cipher, compression, overwriting, entry times), is sealed as the plaintext
// of a valid payload under fixed key material, and
// the payload is unlocked into a fresh folder that is removed afterwards.
// Besides the sanitizers, two checks: the pipeline raises only the core's and
// the file layer's errors, and nothing lands outside the target folder.
#include "fuzz/fuzz_common.h"

#include <cstdlib>
#include <vector>

namespace {

// One payload header for each mix of cipher, compression and entry times.
const fuzz::TFixedPayload& Fixed(uint8_t Options) {
    constexpr uint8_t Variant = fuzz::OptChaCha | fuzz::OptCompressed | fuzz::OptEntryTimes;
    static const std::vector<fuzz::TFixedPayload> All = [] {
        std::vector<fuzz::TFixedPayload> V;
        for (int O = 0; O <= Variant; ++O) {
            V.emplace_back(static_cast<uint8_t>(O & Variant));
        }
        return V;
    }();
    return All[Options & Variant];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    static const vel::TVelKeys Keys = vel::KeysFromKeyFile(fuzz::FixedKeyFile());
    if (Size < 1) {
        return 0;
    }
    const fuzz::TFixedPayload& F = Fixed(Data[0]);
    plat::TMemoryStream Src(F.Payload(Data + 1, Size - 1));
    const std::filesystem::path Out = Scratch.Path() / "out";
    try {
        vel::UnlockToFolder(Src, Out.string(), Keys, Data[0] & fuzz::OptOverwrite,
                            [](int64_t, int64_t) {});
    } catch (const vel::EVelError&) {
    } catch (const plat::EFileError&) {
    }
    for (const auto& E : std::filesystem::directory_iterator(Scratch.Path())) {
        if (E.path() != Out) {
            std::abort();
        }
    }
    std::filesystem::remove_all(Out);
    return 0;
}
