// Any k of n people: the field arithmetic, the sharing, the version-3 header
// and the lock and unlock of a people payload.
#include "core/vel_shamir.h"
#include "tests/core/pipeline_support.h"
#include "tests/support/hex.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qtest::TBytes;
using qtest::TTempDir;
using qvel_test::Hex;

// One message covers two causes: the tests below expect it for wrong passphrases and for a changed
// name byte.
constexpr const char* WrongKey = "Wrong passphrases or keyfile (or the file was altered)";
constexpr const char* PeopleDamaged = "Damaged header (people)";

// ---- The field and the sharing -----------------------------------------------

TEST(PeopleField, ProductsOfTheAesField) {
    // 0x02 times 0x80 is 0x100 before reduction, and xor with 0x11B leaves 0x1B. 0x03 times 0xFF
    // is 0xFF xor its double 0xE5, which gives 0x1A.
    struct TCase {
        uint8_t A, B, Product;
    };
    // FIPS 197, 4.2, and the reduction by 0x11B on each carry.
    const TCase Cases[] = {{0x57, 0x83, 0xC1}, {0x57, 0x13, 0xFE}, {0x02, 0x80, 0x1B},
                           {0x03, 0xFF, 0x1A}, {0x00, 0xA5, 0x00}, {0x01, 0xA5, 0xA5},
                           {0xFF, 0xFF, 0x13}};
    for (const TCase& C : Cases) {
        // The casts make a failure print numbers, as a uint8_t would be streamed as a character.
        EXPECT_EQ(vel::GfMul(C.A, C.B), C.Product) << int(C.A) << " * " << int(C.B);
        EXPECT_EQ(vel::GfMul(C.B, C.A), C.Product);
    }
    // Starts at 1 because zero has no inverse. The counter is an int so that it can reach 256 and
    // end the loop.
    for (int A = 1; A < 256; ++A) {
        EXPECT_EQ(vel::GfMul(static_cast<uint8_t>(A), vel::GfInverse(static_cast<uint8_t>(A))), 1)
            << A;
    }
}

oru::TSecretBytes Secret(const TBytes& B) {
    return oru::TSecretBytes(B.begin(), B.end());
}

// Every k-subset of n shares gives the secret back, and the shares of every
// other row, for 2 of 2 through 9 of 9.
TEST(PeopleSharing, EverySubsetOfEveryShapeGivesTheSecret) {
    const oru::TSecretBytes M = Secret(qtest::Pattern(32, 11));
    for (size_t N = 2; N <= 9; ++N) {
        for (size_t K = 2; K <= N; ++K) {
            // A threshold of K takes a polynomial of degree K - 1 for each byte of the secret, so
            // K = 3 needs two blocks of 32 coefficients. The seed differs for each shape, for
            // example 53 for 3 of 5.
            const oru::TSecretBytes A =
                Secret(qtest::Pattern(32 * (K - 1), static_cast<uint32_t>(N * 10 + K)));
            std::vector<oru::TSecretBytes> Shares;
            // Rows count from 1 because the polynomial holds the secret at x = 0; a share taken
            // there would be M itself.
            for (size_t Row = 1; Row <= N; ++Row) {
                Shares.push_back(vel::ShareAt(M, A, K, static_cast<uint8_t>(Row)));
            }
            // Each bit of Mask stands for one row. With N = 3 and K = 2, mask 5 picks rows 0 and
            // 2, so Xs becomes {1, 3}.
            for (uint32_t Mask = 0; Mask < (1U << N); ++Mask) {
                if (static_cast<size_t>(__builtin_popcount(Mask)) != K) {
                    continue;
                }
                std::vector<uint8_t> Xs;
                std::vector<const oru::TSecretBytes*> Ys;
                for (size_t Row = 0; Row < N; ++Row) {
                    if ((Mask >> Row & 1U) != 0) {
                        Xs.push_back(static_cast<uint8_t>(Row + 1));
                        // These pointers lead into Shares, which must not grow while they are in
                        // use.
                        Ys.push_back(&Shares[Row]);
                    }
                }
                ASSERT_EQ(vel::Interpolate(Xs, Ys, 0), M) << K << " of " << N << " mask " << Mask;
                for (size_t Row = 0; Row < N; ++Row) {
                    EXPECT_EQ(vel::Interpolate(Xs, Ys, static_cast<uint8_t>(Row + 1)), Shares[Row]);
                }
            }
        }
    }
}

// ---- The worked vector of docs/format.md ---------------------------------------

struct TVector {
    vel::THeader Header;
    vel::TVelKeys Keys;
    // With the draws fixed, LockPeople has to give the same header and key on every run.
    vel::TPeopleDraws Draws;
};

TVector WorkedVector() {
    TVector V;
    V.Header.CipherIdx = 0;
    // The expected header holds 100000 iterations (a0860100, low byte first), so the vector
    // matches only while TestIterations has that value.
    V.Header.Iterations = qtest::TestIterations;
    V.Header.Chunk = 65536;
    V.Header.Flags = 3;
    V.Header.Salt1 = qvel_test::ByteRange(0x00, 16);
    V.Header.Salt2 = qvel_test::ByteRange(0x10, 16);
    V.Header.Prefix = qvel_test::ByteRange(0x20, 4);
    // The order here fixes the rows. Names and salts are matched by index, so Bob is row 1 and
    // gets the salt that starts at 0x80.
    V.Keys = vel::KeysFromPeople({"alice passphrase", "bob passphrase", "carol passphrase"});
    V.Keys.Needed = 2;
    V.Keys.Names = {"Alice", "Bob", "Carol"};
    V.Draws.Secret = Secret(qvel_test::ByteRange(0x30, 32));
    // One block of 32 bytes is enough because K - 1 is 1 when two are needed.
    V.Draws.Coefficients = Secret(qvel_test::ByteRange(0xD0, 32));
    V.Draws.Salts = {qvel_test::ByteRange(0x70, 16), qvel_test::ByteRange(0x80, 16),
                     qvel_test::ByteRange(0x90, 16)};
    return V;
}

// The version is at offset 4, the mode at 5, the cipher at 6, the iterations at 7, the chunk size
// at 11, the salts at 15 and 31, the prefix at 47, the flags at 51, the number needed at 52 and
// the number of people at 53. Each person's record follows: a 16-byte salt, 32 more bytes, a
// length byte and the name.
const char* const VectorHeader = "5156454c030200a086010000000100000102030405060708090a0b0c0d0e0f10"
                                 "1112131415161718191a1b1c1d1e1f2021222303020370717273747576777879"
                                 "7a7b7c7d7e7f15add4a0a2bb6a5b7d04527df7bee2721c30447216022f82dd6f"
                                 "a5cb0163e9fb05416c696365808182838485868788898a8b8c8d8e8f71ee467a"
                                 "4d0980f6cdad4d25b5ac033c662e74acab22e054b064572984e6e77c03426f62"
                                 "909192939495969798999a9b9c9d9e9f700211252f361dc59656859486cf7a88"
                                 "654d97f2a5dde8b49534ee9efcedc875054361726f6c";
const char* const VectorKey = "86c6950e02b51b88de9516e201f0bd78ec9f2a115f9ba6025742ad7a9cf1d276";

TEST(PeopleVector, TheWorkedVectorOfTheFormat) {
    TVector V = WorkedVector();
    TBytes HeaderBytes;
    // The header comes back through the third argument and the key as the result. The call also
    // empties parts of V, so V cannot be locked a second time.
    const oru::TSecretBytes Key = vel::LockPeople(V.Keys, V.Header, HeaderBytes, V.Draws);
    EXPECT_EQ(qvel_test::ToHex(HeaderBytes), VectorHeader);
    EXPECT_EQ(qvel_test::ToHex(TBytes(Key.begin(), Key.end())), VectorKey);
    // Each record takes 16 + 32 + 1 = 49 bytes besides its name, which makes 214 bytes in all.
    EXPECT_EQ(HeaderBytes.size(), 54U + 3 * 49 + 5 + 3 + 5);
    // Used up: the passphrases, M and the coefficients.
    for (const oru::TSecretString& P : V.Keys.People) {
        EXPECT_TRUE(P.empty());
    }
    EXPECT_TRUE(V.Draws.Secret.empty());
    EXPECT_TRUE(V.Draws.Coefficients.empty());

    // Decoding starts from the expected hex and not from HeaderBytes, so reading is checked apart
    // from writing.
    const vel::THeader Back = vel::DecodeHeader(Hex(VectorHeader));
    EXPECT_EQ(Back.Mode, vel::lmPeople);
    EXPECT_EQ(Back.Needed, 2);
    ASSERT_EQ(Back.People.size(), 3U);
    EXPECT_EQ(Back.People[2].Name, "Carol");
    EXPECT_EQ(Back.People[1].Salt, qvel_test::ByteRange(0x80, 16));
    EXPECT_EQ(vel::EncodeHeader(Back), Hex(VectorHeader));

    // Bob and Carol alone give the key back.
    vel::TVelKeys Open = vel::KeysFromPeople({"", "bob passphrase", "carol passphrase"});
    // Alice's empty passphrase marks her as not entered but keeps her place, so Bob and Carol stay
    // in rows 1 and 2. The callback decides whether a key is the right one; here it compares with
    // the known key, as there is no payload to try it on.
    const oru::TSecretBytes Again =
        vel::OpenPeople(Open, Back, Hex(VectorHeader), [](oru::TKeyView K) {
            return qvel_test::ToHex(TBytes(K.begin(), K.end())) == VectorKey;
        });
    EXPECT_EQ(qvel_test::ToHex(TBytes(Again.begin(), Again.end())), VectorKey);
}

// ---- The header --------------------------------------------------------------

std::string DecodeError(const TBytes& Bytes) {
    // Gives the text of the error, or "<no error>" when the bytes decode, so the tests can compare
    // whole messages.
    return qtest::ErrorOf([&] { vel::DecodeHeader(Bytes); });
}

// Offsets in the vector's header: Alice's record starts at 54.
constexpr size_t AliceLen = 54 + 48;
constexpr size_t AliceName = AliceLen + 1;
// Skips the five letters of Alice, then Bob's salt, 32 bytes and length byte: 103 + 5 + 49 = 157.
// Another name length in the vector would move it.
constexpr size_t BobName = AliceName + 5 + 49;

TEST(PeopleHeader, EachFieldOutOfRangeIsRefusedWithItsMessage) {
    struct TCase {
        const char* What;
        std::function<void(TBytes&)> Change;
        const char* Message;
    };
    // The message shows which rule refused the header. With the count set to 2, two records read
    // well and Carol's is left over, a length error; with 4, the fourth record is missing, a
    // people error.
    const TCase Cases[] = {
        {"one needed", [](TBytes& B) { B[52] = 1; }, PeopleDamaged},
        {"none needed", [](TBytes& B) { B[52] = 0; }, PeopleDamaged},
        {"more needed than people", [](TBytes& B) { B[52] = 4; }, PeopleDamaged},
        {"ten people", [](TBytes& B) { B[53] = 10; }, PeopleDamaged},
        {"one person", [](TBytes& B) { B[53] = 1; }, PeopleDamaged},
        {"more people than records", [](TBytes& B) { B[53] = 4; }, PeopleDamaged},
        {"fewer people than records", [](TBytes& B) { B[53] = 2; }, "Damaged header (length)"},
        {"empty name", [](TBytes& B) { B[AliceLen] = 0; }, PeopleDamaged},
        {"name of 65 bytes", [](TBytes& B) { B[AliceLen] = 65; }, PeopleDamaged},
        {"name longer than the rest", [](TBytes& B) { B[AliceLen] = 64; }, PeopleDamaged},
        {"C0 control in a name", [](TBytes& B) { B[AliceName] = 0x0A; }, PeopleDamaged},
        {"DEL in a name", [](TBytes& B) { B[AliceName] = 0x7F; }, PeopleDamaged},
        {"C1 control in a name",
         [](TBytes& B) {
             // Turns the last two letters of Bob into U+0085. The name is still valid UTF-8, so it
             // is the control character that gets it refused.
             B[BobName + 1] = 0xC2;
             B[BobName + 2] = 0x85;
         },
         PeopleDamaged},
        {"invalid UTF-8 in a name", [](TBytes& B) { B[AliceName + 4] = 0xC3; }, PeopleDamaged},
        {"two names the same",
         [](TBytes& B) {
             // Alice becomes Bob. The length falls from 5 to 3 and the two spare bytes are erased,
             // or the next record would be read two bytes too early and the header could fail for
             // another reason.
             B[AliceName] = 'B';
             B[AliceName + 1] = 'o';
             B[AliceName + 2] = 'b';
             B[AliceLen] = 3;
             B.erase(B.begin() + AliceName + 3, B.begin() + AliceName + 5);
         },
         PeopleDamaged},
        {"a byte after the last record", [](TBytes& B) { B.push_back(0); },
         "Damaged header (length)"},
        {"version 3 in mode 0", [](TBytes& B) { B[5] = 0; }, "Damaged header (mode)"},
        {"version 3 in mode 1", [](TBytes& B) { B[5] = 1; }, "Damaged header (mode)"},
        {"version 2 in mode 2",
         [](TBytes& B) {
             B[4] = 2;
             B.resize(vel::HeaderLenV2);
         },
         "Damaged header (mode)"},
        {"version 4", [](TBytes& B) { B[4] = 4; }, "This file was made by a newer version of qvel"},
    };
    // The unchanged vector has to decode, or the refusals below would not prove anything about the
    // edits.
    ASSERT_EQ(DecodeError(Hex(VectorHeader)), "<no error>");
    for (const TCase& C : Cases) {
        TBytes B = Hex(VectorHeader);
        C.Change(B);
        EXPECT_EQ(DecodeError(B), C.Message) << C.What;
    }
}

// A header cut anywhere after its flags reads as what stands and is refused.
TEST(PeopleHeader, ARecordCutShortIsRefused) {
    const TBytes Whole = Hex(VectorHeader);
    // Stops one byte short of the whole header, which would decode. ReadHeaderBytes runs before
    // DecodeError is entered, so it must return the short bytes without an error of its own.
    for (size_t Len = vel::HeaderLenV2; Len < Whole.size(); ++Len) {
        plat::TMemoryStream Src(
            TBytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Len)));
        EXPECT_EQ(DecodeError(vel::ReadHeaderBytes(Src)), PeopleDamaged) << Len;
    }
    // Read from a longer stream the header stops where its last name ends.
    TBytes Longer = Whole;
    // These bytes stand for the data behind a header. The header stores no total length, so the
    // reader has to find its end from the number of people and the length of each name.
    Longer.insert(Longer.end(), {1, 2, 3});
    plat::TMemoryStream Src(Longer);
    EXPECT_EQ(vel::ReadHeaderBytes(Src), Whole);
}

// ---- Lock and unlock ---------------------------------------------------------

struct TLocked {
    TBytes Payload;
    // Indexed by row, so Unlock can look up each person's right passphrase.
    std::vector<std::string> Passes;
};

// Lock makes a K of N payload from one small file, and Unlock opens it with chosen rows and checks
// the content. SetUp has to write note.txt first, because Lock reads it from Dir.
class PeopleLock : public testing::Test {
protected:
    void SetUp() override { qtest::WriteFile(Dir / "note.txt", qtest::Bytes("any k of n")); }

    TLocked Lock(size_t K, size_t N) {
        TLocked L;
        std::vector<std::string_view> Views;
        for (size_t I = 0; I < N; ++I) {
            L.Passes.push_back("passphrase of person " + std::to_string(I + 1));
        }
        // The views are taken in a second loop, once Passes is full. Growing the vector can move
        // its strings and leave earlier views dangling.
        for (const std::string& P : L.Passes) {
            Views.push_back(P);
        }
        vel::TVelKeys Keys = vel::KeysFromPeople(Views);
        Keys.Needed = static_cast<uint8_t>(K);
        for (size_t I = 0; I < N; ++I) {
            Keys.Names.push_back("Person " + std::to_string(I + 1));
        }
        plat::TMemoryStream Out;
        vel::LockToStream(Dir / "note.txt", Out, std::move(Keys), "aes-256-gcm",
                          qtest::TestIterations, {}, true);
        L.Payload = Out.Bytes();
        return L;
    }

    // Unlocks with the rows of Entered (the row's own passphrase, or Wrong
    // for rows in WrongRows); the message, and the rows named wrong.
    std::string Unlock(const TBytes& Payload, const TLocked& L, const std::vector<size_t>& Entered,
                       const std::vector<size_t>& WrongRows, std::vector<size_t>* Named = nullptr) {
        // Rows missing from Entered stay empty, which means not entered. With three people,
        // Entered {0, 2} and WrongRows {2}, the passphrases are the first person's own, an empty
        // one and the wrong guess.
        std::vector<std::string> Passes(L.Passes.size());
        for (const size_t Row : Entered) {
            Passes[Row] = std::ranges::find(WrongRows, Row) != WrongRows.end() ? "a wrong guess"
                                                                               : L.Passes[Row];
        }
        std::vector<std::string_view> Views(Passes.begin(), Passes.end());
        vel::TVelKeys Keys = vel::KeysFromPeople(Views);
        // Receives the index of a row whose passphrase is found wrong. The lambda refers to locals
        // of this call, so it must not be used after Unlock returns.
        Keys.WrongPerson = [&](size_t Row) {
            if (Named != nullptr) {
                Named->push_back(Row);
            }
        };
        // A new folder for each run (out1, out2 and so on) keeps a file from an earlier unlock
        // from passing the check below.
        const std::string Dest = Dir / ("out" + std::to_string(++Runs));
        const std::string Error = qtest::UnlockError(Payload, Dest, Keys);
        if (Error == "<no error>") {
            EXPECT_EQ(qtest::ReadFile(Dest + "/note.txt"), qtest::Bytes("any k of n"));
        }
        return Error;
    }

    TTempDir Dir;
    int Runs = 0;
};

std::vector<std::vector<size_t>> Subsets(size_t K, size_t N) {
    std::vector<std::vector<size_t>> Out;
    // Masks rise from 0, so the rows in a subset ascend and the last subset holds the K highest
    // rows: Subsets(2, 9).back() is {7, 8}.
    for (uint32_t Mask = 0; Mask < (1U << N); ++Mask) {
        if (static_cast<size_t>(__builtin_popcount(Mask)) == K) {
            std::vector<size_t> Rows;
            for (size_t R = 0; R < N; ++R) {
                if ((Mask >> R & 1U) != 0) {
                    Rows.push_back(R);
                }
            }
            Out.push_back(Rows);
        }
    }
    return Out;
}

TEST_F(PeopleLock, EverySubsetOfKOpensAndKMinusOneNever) {
    const TLocked L = Lock(3, 5);
    EXPECT_EQ(L.Payload[4], 3);
    EXPECT_EQ(L.Payload[5], vel::lmPeople);
    for (const std::vector<size_t>& Rows : Subsets(3, 5)) {
        EXPECT_EQ(Unlock(L.Payload, L, Rows, {}), "<no error>") << Rows[0] << Rows[1] << Rows[2];
    }
    for (const std::vector<size_t>& Rows : Subsets(2, 5)) {
        // Too few passphrases get a message with the counts, unlike a wrong passphrase, which
        // gives WrongKey.
        EXPECT_EQ(Unlock(L.Payload, L, Rows, {}),
                  "This file needs the passphrases of 3 of its 5 people");
    }
}

TEST_F(PeopleLock, TheLargestShapesOpen) {
    // With all nine entered, K = 2 leaves seven rows to spare and K = 9 leaves none. The second
    // unlock enters exactly K rows.
    for (const size_t K : {2, 9}) {
        const TLocked L = Lock(K, 9);
        EXPECT_EQ(Unlock(L.Payload, L, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}), "<no error>") << K;
        EXPECT_EQ(Unlock(L.Payload, L, Subsets(K, 9).back(), {}), "<no error>") << K;
    }
}

TEST_F(PeopleLock, AWrongPassphraseAmongKFailsAsWrongPassphrases) {
    const TLocked L = Lock(2, 3);
    // Exactly two are entered, so there is no spare row to replace the wrong one. In the next case
    // only row 2 is right, so every pair holds a wrong row.
    EXPECT_EQ(Unlock(L.Payload, L, {0, 2}, {2}), WrongKey);
    EXPECT_EQ(Unlock(L.Payload, L, {0, 1, 2}, {0, 1}), WrongKey);
}

TEST_F(PeopleLock, WithMoreThanKEnteredAWrongRowIsNamedAndTheExtractionGoesOn) {
    const TLocked L = Lock(2, 4);
    struct TCase {
        std::vector<size_t> Entered, Wrong;
    };
    // A wrong row among the first two makes the other pairs be tried.
    const TCase Cases[] = {{{0, 1, 2}, {0}},       {{0, 1, 2}, {1}}, {{0, 1, 2}, {2}},
                           {{0, 1, 2, 3}, {0, 3}}, {{1, 3}, {}},     {{0, 1, 2, 3}, {}}};
    for (const TCase& C : Cases) {
        std::vector<size_t> Named;
        EXPECT_EQ(Unlock(L.Payload, L, C.Entered, C.Wrong, &Named), "<no error>");
        // The order counts too, so wrong rows must be named in ascending order. With row 2 wrong,
        // rows 0 and 1 are already enough, yet row 2 still has to be named.
        EXPECT_EQ(Named, C.Wrong);
    }
}

TEST_F(PeopleLock, OneChangedByteOfANameFailsChunkZero) {
    const TLocked L = Lock(2, 3);
    TBytes Changed = L.Payload;
    // "Person 2": its last byte, still a valid and unique name.
    const size_t Second = 54 + 49 + 8 + 48 + 1;
    // Second is 54 + 57 + 49 = 160: the fixed part, the whole record of Person 1, and what stands
    // before the name in the next record. The assert stops the test if a new layout moves that
    // name.
    ASSERT_EQ(Changed[Second + 7], '2');
    // Person 7 passes the name rules, so the header still decodes and the failure has to come
    // later, although both passphrases are right.
    Changed[Second + 7] = '7';
    EXPECT_EQ(Unlock(Changed, L, {0, 1}, {}), WrongKey);
    EXPECT_EQ(Unlock(L.Payload, L, {0, 1}, {}), "<no error>");
}

TEST_F(PeopleLock, TwoOfTwoIsTheTwoPersonLockByteForByte) {
    const TLocked L = Lock(2, 2);
    // Two of two gets the version 2 header, which has a fixed length and no people records, so a
    // plain pair of passphrases opens it.
    EXPECT_EQ(L.Payload[4], 2);
    EXPECT_EQ(L.Payload[5], vel::lmPassphrases);
    const vel::TVelKeys Pair = vel::KeysFromPassphrases(L.Passes[0], L.Passes[1]);
    EXPECT_EQ(qtest::UnlockError(L.Payload, Dir / "pair", Pair), "<no error>");
    plat::TMemoryStream Src(L.Payload);
    EXPECT_EQ(vel::ReadHeaderBytes(Src).size(), vel::HeaderLenV2);
}

TEST_F(PeopleLock, ALockWithoutSoundPeopleIsRefused) {
    struct TCase {
        const char* What;
        std::function<void(vel::TVelKeys&)> Change;
        const char* Message;
    };
    // The limit counts bytes, not characters: the name at the end of this test has 32 + 16 + 4 +
    // 12 = 64 bytes in 61 characters and is accepted.
    const char* BadName = "A name must be 1 to 64 bytes of text without control characters";
    const TCase Cases[] = {
        {"one needed", [](vel::TVelKeys& K) { K.Needed = 1; },
         "The number of people needed must be from 2 to the number of people"},
        {"more needed than people", [](vel::TVelKeys& K) { K.Needed = 4; },
         "The number of people needed must be from 2 to the number of people"},
        {"a name missing", [](vel::TVelKeys& K) { K.Names.pop_back(); },
         "A lock needs 2 to 9 people, each with a name"},
        {"ten people",
         [](vel::TVelKeys& K) {
             // Adds seven people to the three. Their passphrases and names all differ, so the
             // count is the only rule broken.
             for (int I = 4; I <= 10; ++I) {
                 K.People.emplace_back("pass " + std::to_string(I));
                 K.Names.push_back("P" + std::to_string(I));
             }
         },
         "A lock needs 2 to 9 people, each with a name"},
        {"empty name", [](vel::TVelKeys& K) { K.Names[1].clear(); }, BadName},
        {"name of 65 bytes", [](vel::TVelKeys& K) { K.Names[1] = std::string(65, 'x'); }, BadName},
        {"tab in a name", [](vel::TVelKeys& K) { K.Names[1] = "A\tB"; }, BadName},
        {"C1 control in a name", [](vel::TVelKeys& K) { K.Names[1] = "A\xC2\x9F"; }, BadName},
        {"the same name twice", [](vel::TVelKeys& K) { K.Names[2] = K.Names[0]; },
         "Every person needs a name of their own"},
        {"no passphrase", [](vel::TVelKeys& K) { K.People[1].Clear(); },
         "Every person needs a passphrase"},
        {"the same passphrase twice", [](vel::TVelKeys& K) { K.People[2] = K.People[0]; },
         "The passphrases must all be different"},
    };
    for (const TCase& C : Cases) {
        // Each case starts from a sound 2 of 3 set and breaks it in one way, so the message can be
        // tied to that change. The keys are built anew because the lock takes them by move.
        vel::TVelKeys Keys = vel::KeysFromPeople({"one pass", "two pass", "three pass"});
        Keys.Needed = 2;
        Keys.Names = {"Ann", "Ben", "Cat"};
        C.Change(Keys);
        plat::TMemoryStream Out;
        EXPECT_EQ(qtest::ErrorOf([&] {
                      vel::LockToStream(Dir / "note.txt", Out, std::move(Keys), "aes-256-gcm",
                                        qtest::TestIterations, {}, true);
                  }),
                  C.Message)
            << C.What;
    }
    // 64 bytes of UTF-8 is a name.
    EXPECT_TRUE(vel::IsPersonName(std::string(32, 'a') + std::string(16, 'b') + "\xF0\x9F\x98\x80" +
                                  std::string(12, 'c')));
}

} // namespace
