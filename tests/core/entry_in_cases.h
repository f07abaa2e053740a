// What the multi-threaded unlock tests share: a tree over many chunks, its
// payload and one unlock run's outcome.
#pragma once

#include "core/vel_core.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"

#include <cstdint>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qtest::entry_in {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;
using TTree = std::map<std::string, std::string>;

inline constexpr int WorkerCounts[] = {1, 2, 16};

inline const vel::TVelKeys Keys = vel::KeysFromPassphrases("first person", "second person");

inline TBytes Varied(size_t N, uint32_t Seed, bool Compressible) {
    TBytes Out(N);
    uint32_t X = Seed * 2654435761u + 3;
    for (size_t I = 0; I < N; ++I) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        Out[I] = Compressible ? static_cast<uint8_t>('a' + (X >> 29)) : static_cast<uint8_t>(X);
    }
    return Out;
}

// Many files over many chunks, so that a failure in the middle of the
// payload falls after some files and before others.
inline std::string MakeTree(const std::string& Root) {
    const std::string Tree = Root + "/Tree";
    fs::create_directories(Tree + "/empty");
    for (int I = 0; I < 12; ++I) {
        const std::string Sub = Tree + "/d" + std::to_string(I % 3);
        fs::create_directories(Sub);
        qvel_test::PutFile(Sub + "/f" + std::to_string(I),
                           Varied(40'000 + 30'000 * static_cast<size_t>(I), I, I % 2 == 0));
    }
    qvel_test::PutFile(Tree + "/zero", {});
    return Tree;
}

inline TBytes Lock(const std::string& Tree, bool Compress) {
    plat::TMemoryStream Payload;
    vel::LockToStream(Tree, Payload, Keys, "aes-256-gcm", 100000, {}, Compress);
    return Payload.Bytes();
}

// What one unlock run leaves: the tree below Out, the message it failed
// with ("" when it did not) and the progress calls it made.
struct TOutcome {
    TTree Tree;
    std::string Message;
    std::vector<int64_t> Progress;
};

inline TOutcome Unlock(const TBytes& Payload, const std::string& Out,
                       const std::function<void(int64_t)>& OnProgress = {}) {
    TOutcome R;
    plat::TMemoryStream Src(Payload);
    try {
        vel::UnlockToFolder(Src, Out, Keys, false, [&](int64_t Done, int64_t) {
            R.Progress.push_back(Done);
            if (OnProgress) {
                OnProgress(Done);
            }
        });
    } catch (const std::exception& E) {
        R.Message = E.what();
    }
    if (fs::exists(Out)) {
        R.Tree = qvel_test::TextTree(Out);
    }
    return R;
}

// The names of the files of Payload, in payload order.
inline std::vector<std::string> FilesInOrder(const TBytes& Payload) {
    std::vector<std::string> Names;
    plat::TMemoryStream Src(Payload);
    vel::WalkUnlock(Src, Keys,
                    [&](const vel::TVelEntry& E) {
                        if (!E.IsDir) {
                            Names.push_back(E.Name);
                        }
                    },
                    {});
    return Names;
}

// What a run that failed may leave of the tree below Root + "/Tree" locked
// in Payload: the first files of the payload, each whole, and nothing else
// (no file after one that is missing, no temporary file). How many they are.
inline size_t ExpectFirstFilesWhole(const std::string& Root, const TBytes& Payload,
                                    const TTree& Got, const std::string& What) {
    const TTree Source = qvel_test::TextTree(Root + "/Tree");
    const std::vector<std::string> Files = FilesInOrder(Payload);
    size_t Whole = 0;
    while (Whole < Files.size() && Got.count(Files[Whole]) != 0) {
        ++Whole;
    }
    for (const auto& [Name, Content] : Got) {
        if (Content == "<dir>") {
            continue;
        }
        const auto At = std::find(Files.begin(), Files.end(), Name);
        EXPECT_LT(static_cast<size_t>(At - Files.begin()), Whole)
            << What << ": " << Name << " is not among the first files of the payload";
        const auto It = Source.find(Name.substr(std::string("Tree/").size()));
        if (It != Source.end()) {
            EXPECT_EQ(Content, It->second) << What << ": " << Name << " is incomplete";
        }
    }
    return Whole;
}

// Body once per worker count over one compressed payload of MakeTree, given
// the scratch folder.
inline void
OnEveryWorkerCount(const std::function<void(const std::string&, const TBytes&, int)>& Body) {
    qvel_test::TTempDir Dir;
    const TBytes Payload = Lock(MakeTree(Dir.Path()), true);
    for (const int Workers : WorkerCounts) {
        const qvel_test::TWorkerCount Set(Workers);
        Body(Dir.Path(), Payload, Workers);
    }
}

} // namespace qtest::entry_in
