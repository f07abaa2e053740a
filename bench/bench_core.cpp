// Throughput of the sealed chunk stream over 64 MiB in memory, per suite that
// a header can name, of the third suite's seal and open, and the cost of the
// two-person key derivation at the locker's iteration count.
#include "core/vel_core.h"
#include "crypto/oru_suites.h"
#include "platform/plat_stream.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int64_t StreamBytes = 64 << 20;
constexpr int32_t Block = 65536;

const char* const Suites[] = {"aes-256-gcm", "chacha20-poly1305"};

// One header, key and prefix for every run: their values do not change the cost.
struct TFixture {
    vel::THeader Header;
    oru::TBytes HeaderBytes;
    oru::TBytes Key = oru::TBytes(32, 0x5A);
    oru::TBytes Plain = oru::TBytes(Block, 0xC3);

    explicit TFixture(uint8_t CipherIdx) {
        Header.Mode = vel::lmPassphrases;
        Header.CipherIdx = CipherIdx;
        Header.Iterations = 600000;
        Header.Chunk = vel::DefaultChunk;
        Header.Flags = vel::FlagCompressed;
        Header.Salt1 = oru::TBytes(16, 1);
        Header.Salt2 = oru::TBytes(16, 2);
        Header.Prefix = oru::TBytes(4, 3);
        HeaderBytes = vel::EncodeHeader(Header);
    }

    // Seals StreamBytes of plaintext into Dest, from Dest's current position.
    void Seal(plat::TStream& Dest) const {
        vel::TSealWriter W(Dest, vel::CipherName(Header.CipherIdx), Key, HeaderBytes, Header.Prefix,
                           vel::DefaultChunk);
        for (int64_t Done = 0; Done < StreamBytes; Done += Block) {
            W.Write(Plain.data(), Block);
        }
        W.Finish();
    }
};

void BM_SealWriter(benchmark::State& State) {
    const TFixture F(static_cast<uint8_t>(State.range(0)));
    State.SetLabel(Suites[State.range(0)]);
    plat::TMemoryStream Dest;
    F.Seal(Dest); // sizes the buffer once, so runs measure sealing, not growth
    for (auto _ : State) {
        Dest.SetPosition(0);
        F.Seal(Dest);
        benchmark::DoNotOptimize(Dest.Bytes().data());
    }
    State.SetBytesProcessed(State.iterations() * StreamBytes);
}
BENCHMARK(BM_SealWriter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SealReader(benchmark::State& State) {
    const TFixture F(static_cast<uint8_t>(State.range(0)));
    State.SetLabel(Suites[State.range(0)]);
    plat::TMemoryStream Src;
    F.Seal(Src);
    oru::TBytes Out(Block);
    for (auto _ : State) {
        Src.SetPosition(0);
        vel::TSealReader R(Src, vel::CipherName(F.Header.CipherIdx), F.Key, F.HeaderBytes,
                           F.Header.Prefix, F.Header.Chunk);
        int64_t Got = 0;
        while (int32_t N = R.ReadSome(Out.data(), Block)) {
            Got += N;
        }
        if (Got != StreamBytes) {
            State.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(Out.data());
    }
    State.SetBytesProcessed(State.iterations() * StreamBytes);
}
BENCHMARK(BM_SealReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The suite that no header can name, at the chunk size of the others (bench_crypto
// measures those two): 64-byte key, 16-byte nonce.
void BM_SuiteSealCbcHmac(benchmark::State& State) {
    const oru::TBytes Key(64, 0x5A), Nonce(16, 0x0F), Aad(61, 0x3C), Plain(Block, 0xC3);
    for (auto _ : State) {
        oru::TBytes Sealed = oru::SuiteSeal("aes-256-cbc-hmac", Plain, Key, Nonce, Aad);
        benchmark::DoNotOptimize(Sealed.data());
    }
    State.SetBytesProcessed(State.iterations() * Block);
}
BENCHMARK(BM_SuiteSealCbcHmac);

void BM_SuiteOpenCbcHmac(benchmark::State& State) {
    const oru::TBytes Key(64, 0x5A), Nonce(16, 0x0F), Aad(61, 0x3C), Plain(Block, 0xC3);
    const oru::TBytes Sealed = oru::SuiteSeal("aes-256-cbc-hmac", Plain, Key, Nonce, Aad);
    for (auto _ : State) {
        oru::TBytes Opened = oru::SuiteOpen("aes-256-cbc-hmac", Sealed, Key, Nonce, Aad);
        benchmark::DoNotOptimize(Opened.data());
    }
    State.SetBytesProcessed(State.iterations() * Block);
}
BENCHMARK(BM_SuiteOpenCbcHmac);

// Two PBKDF2-HMAC-SHA256 runs and the combining HMAC, as every lock and unlock pays.
void BM_DeriveKey(benchmark::State& State) {
    TFixture F(0);
    F.Header.Iterations = static_cast<uint32_t>(State.range(0));
    F.HeaderBytes = vel::EncodeHeader(F.Header);
    const vel::TVelKeys Keys = vel::KeysFromPassphrases("first person", "second person");
    for (auto _ : State) {
        oru::TSecretBytes Key = vel::DeriveKey(Keys, F.Header, F.HeaderBytes);
        benchmark::DoNotOptimize(Key.data());
        oru::Wipe(Key);
    }
}
BENCHMARK(BM_DeriveKey)->Arg(600000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
