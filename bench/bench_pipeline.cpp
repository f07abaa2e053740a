// One whole lock or unlock run, timed: the lock pipeline writes a folder's
// payload into a file, the unlock pipeline restores it into a folder.
//
//   bench_pipeline [-jN] [-s] lock SOURCE PAYLOAD PASSFILE [CIPHER [ITERATIONS]]
//   bench_pipeline [-jN] unlock PAYLOAD DESTFOLDER PASSFILE
//
// -jN runs the pipelines on N workers instead of one per usable processor.
// -s puts the payload on the disk before the lock ends, as the build of a
// locked program does before it names it.
//
// PASSFILE holds the two passphrases on its first two lines, so that none is
// built in. Prints one line: the file-content bytes, the payload bytes, the
// seconds of the whole run, the seconds until the first block of file data
// (key derivation and set-up), and the content rate in MB/s (10^6 bytes).
#include "core/vel_core.h"
#include "core/vel_workers.h"
#include "platform/plat_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

vel::TVelKeys ReadKeys(const std::string& PassFile) {
    std::ifstream In(PassFile);
    std::string P1, P2;
    if (!std::getline(In, P1) || !std::getline(In, P2)) {
        throw std::runtime_error("The passphrase file needs two lines: " + PassFile);
    }
    vel::TVelKeys Keys = vel::KeysFromPassphrases(P1, P2);
    oru::WipeString(P1);
    oru::WipeString(P2);
    return Keys;
}

// Records when the first block of file data went through and how much went.
struct TTimer {
    TClock::time_point Start = TClock::now();
    TClock::time_point First{};
    int64_t Done = 0;

    vel::TVelProgress Progress() {
        return [this](int64_t ADone, int64_t) {
            if (Done == 0) {
                First = TClock::now();
            }
            Done = ADone;
        };
    }
};

double Seconds(TClock::time_point From, TClock::time_point To) {
    return std::chrono::duration<double>(To - From).count();
}

void Report(const char* What, const TTimer& T, int64_t PayloadBytes) {
    const auto End = TClock::now();
    const double Total = Seconds(T.Start, End);
    const double First = T.Done > 0 ? Seconds(T.Start, T.First) : Total;
    std::printf("%s bytes=%lld payload=%lld seconds=%.3f first_block_seconds=%.3f MBps=%.1f\n",
                What, static_cast<long long>(T.Done), static_cast<long long>(PayloadBytes), Total,
                First, Total > 0 ? static_cast<double>(T.Done) / 1e6 / Total : 0.0);
}

bool GSyncPayload = false;

int Lock(int argc, char** argv) {
    const std::string Cipher = argc > 5 ? argv[5] : "aes-256-gcm";
    const int32_t Iterations = argc > 6 ? std::stoi(argv[6]) : 600000;
    const vel::TVelKeys Keys = ReadKeys(argv[4]);
    TTimer T;
    plat::TFileStream Out(argv[3], plat::TFileMode::fmCreate, 0600);
    vel::LockToStream(argv[2], Out, Keys, Cipher, Iterations, T.Progress(), true);
    const int64_t PayloadBytes = Out.Position();
    if (GSyncPayload) {
        Out.Sync();
    }
    Out.Close();
    Report("lock", T, PayloadBytes);
    return 0;
}

int Unlock(char** argv) {
    const vel::TVelKeys Keys = ReadKeys(argv[4]);
    TTimer T;
    plat::TFileStream In(argv[2], plat::TFileMode::fmOpenRead);
    vel::UnlockToFolder(In, argv[3], Keys, false, T.Progress());
    Report("unlock", T, In.Size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).rfind("-j", 0) == 0) {
        vel::SetWorkerCount(std::atoi(argv[1] + 2));
        --argc;
        ++argv;
    }
    if (argc > 1 && std::string(argv[1]) == "-s") {
        GSyncPayload = true;
        --argc;
        ++argv;
    }
    const std::string Verb = argc > 1 ? argv[1] : "";
    try {
        if (Verb == "lock" && argc >= 5 && argc <= 7) {
            return Lock(argc, argv);
        }
        if (Verb == "unlock" && argc == 5) {
            return Unlock(argv);
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_pipeline: %s\n", E.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: bench_pipeline [-jN] [-s] lock SOURCE PAYLOAD PASSFILE [CIPHER [ITERATIONS]]\n"
        "       bench_pipeline [-jN] unlock PAYLOAD DESTFOLDER PASSFILE\n");
    return 2;
}
