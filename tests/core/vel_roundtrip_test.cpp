#include "tests/core/pipeline_support.h"
#include "tests/support/provider_offers.h"

#include <gtest/gtest.h>

namespace {

using qtest::TBytes;
using qtest::TTempDir;

// Cipher, key-file mode, compression.
using TCombo = std::tuple<std::string, bool, bool>;

class RoundTrip : public testing::TestWithParam<TCombo> {
protected:
    static void SetUpTestSuite() {
        Src = new TTempDir;
        const std::string Root = *Src / "Tree";
        std::filesystem::create_directories(Root + "/empty");
        qtest::WriteFile(Root + "/zero.bin", {});
        qtest::WriteFile(Root + "/exact.bin", qtest::Pattern(65536, 1));
        qtest::WriteFile(Root + "/over.bin", qtest::Pattern(65537, 2));
        qtest::WriteFile(Root + "/big.bin", qtest::Pattern(5 * 1048576, 3));
        qtest::WriteFile(Root + "/.hidden/.secret", qtest::Bytes("dot files too"));
        qtest::WriteFile(Root + "/donn\xc3\xa9"
                                "es/\xc3\xa9t\xc3\xa9.txt",
                         qtest::Bytes("summer"));
        qtest::WriteFile(Root + "/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80 smile.md",
                         qtest::Pattern(1000, 4));
        qtest::WriteFile(Root + "/a/b/c/deep.txt", qtest::Bytes("deep"));
        Expected = new qtest::TTree(qtest::Snapshot(Root));
        qtest::StampTree(Root);
        qtest::SetMTime(Root + "/zero.bin", 0);
        qtest::SetMTime(Root + "/a/b/c/deep.txt", 1234567890LL * 1000000000);
        Times = new std::map<std::string, int64_t>(qtest::TimesBelow(Root));
    }
    static void TearDownTestSuite() {
        delete Times;
        delete Expected;
        delete Src;
    }

    static TTempDir* Src;
    static qtest::TTree* Expected;
    static std::map<std::string, int64_t>* Times;
};

TTempDir* RoundTrip::Src = nullptr;
qtest::TTree* RoundTrip::Expected = nullptr;
std::map<std::string, int64_t>* RoundTrip::Times = nullptr;

TEST_P(RoundTrip, ExtractedTreeIsIdentical) {
    const auto& [Cipher, KeyFile, Compress] = GetParam();
    const vel::TVelKeys Keys = KeyFile
                                   ? vel::KeysFromKeyFile(qtest::Pattern(64, 5))
                                   : vel::KeysFromPassphrases("first p\xc3\xa4ss", "second pass");
    plat::TMemoryStream Payload;
    if (!qtest::Offered(Cipher)) {
        qtest::ExpectRefused([&] {
            vel::LockToStream(*Src / "Tree", Payload, Keys, Cipher, qtest::TestIterations, {},
                              Compress);
        });
        return;
    }
    int64_t LockDone = 0;
    int64_t LockTotal = 0;
    vel::LockToStream(
        *Src / "Tree", Payload, Keys, Cipher, qtest::TestIterations,
        [&](int64_t Done, int64_t Total) {
            LockDone = Done;
            LockTotal = Total;
        },
        Compress);
    EXPECT_EQ(Payload.Bytes()[6], Cipher == "aes-256-gcm" ? 0 : 1);
    EXPECT_EQ(Payload.Bytes()[51], Compress ? 3 : 2);

    TTempDir Out;
    int64_t UnlockDone = 0;
    Payload.SetPosition(0);
    vel::UnlockToFolder(Payload, Out / "dest", Keys, false, [&](int64_t Done, int64_t Total) {
        EXPECT_EQ(Total, -1);
        UnlockDone = Done;
    });
    EXPECT_EQ(qtest::Snapshot(Out / "dest/Tree"), *Expected);
    EXPECT_EQ(qtest::TimesBelow(Out / "dest/Tree"), *Times);
    EXPECT_EQ(qtest::MTimeOf(Out / "dest/Tree"), qtest::StampTime);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out / "dest"),
                            std::filesystem::directory_iterator()),
              1);
    const int64_t Total = 65536 + 65537 + 5 * 1048576 + 13 + 6 + 1000 + 4;
    EXPECT_EQ(LockTotal, Total);
    EXPECT_EQ(LockDone, Total);
    EXPECT_EQ(UnlockDone, Total);
}

std::string ComboName(const testing::TestParamInfo<TCombo>& Info) {
    const auto& [Cipher, KeyFile, Compress] = Info.param;
    return std::string(Cipher == "aes-256-gcm" ? "Gcm" : "ChaCha") +
           (KeyFile ? "KeyFile" : "Passphrases") + (Compress ? "Zlib" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(AllModes, RoundTrip,
                         testing::Combine(testing::Values("aes-256-gcm", "chacha20-poly1305"),
                                          testing::Bool(), testing::Bool()),
                         ComboName);

} // namespace
