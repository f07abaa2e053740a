// The resource section: its format, reading it from ELF files and from the
// running program, writing it into a copy of a program (the icon writer's
// ELF half), and the build-time packer.
#include "platform/plat_res.h"
#include "platform/plat_stream.h"
#include "sfx/vel_res_elf.h"
#include "tests/sfx/sfx_test_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using namespace sfxtest;
using plat::RT_GROUP_ICON;
using plat::RT_ICON;
using plat::RT_RCDATA;
using plat::TResName;
using plat::TResource;

namespace {

const std::string Probe = QVEL_PROBE;
const std::string Reader = QVEL_RES_READER;

// The resources in the probe's printed form.
std::string Listing(const std::vector<TResource>& Resources) {
    // One line for each resource, in list order: type, name or "#" and number, language, size, and
    // a hash in place of the data. An empty Name marks a numbered resource.
    std::string S;
    for (const auto& R : Resources) {
        char Line[128];
        const std::string Name =
            R.Name.Name.empty() ? "#" + std::to_string(R.Name.Id) : R.Name.Name;
        std::snprintf(Line, sizeof Line, "%u %s %u %zu %016llx\n", R.Type, Name.c_str(), R.Lang,
                      R.Data.size(), static_cast<unsigned long long>(Fnv1a(R.Data)));
        S += Line;
    }
    return S;
}

// What the probe must print when run: the listing, then the size of its MAINICON group. The size
// stays 0 when the list has no such group, as after a commit that deletes the existing resources.
std::string ProbeOutput(const std::vector<TResource>& Resources) {
    size_t Group = 0;
    for (const auto& R : Resources)
        if (R.Type == RT_GROUP_ICON && R.Name == TResName::Named("MAINICON"))
            Group = R.Data.size();
    return Listing(Resources) + "self MAINICON " + std::to_string(Group) + "\n";
}

// Covers empty data, one name in two languages, and 65535, the highest number 16 bits can hold.
// The order matters: DamagedTablesAreRefused patches entries 0, 1 and 2 by their position.
const std::vector<TResource> Sample = {
    {RT_RCDATA, TResName::Named("LOCKPIC"), 0, {1, 2, 3}},
    {RT_ICON, TResName::Numbered(1), 0, {}},
    {RT_RCDATA, TResName::Named("LOCKPIC"), 1033, {4}},
    {RT_GROUP_ICON, TResName::Named("MAINICON"), 0, {5, 6, 7, 8, 9}},
    {RT_RCDATA, TResName::Numbered(65535), 7, {10, 11}},
};

// Every byte of Old is still in New at the same place, except the four ELF
// header fields that locate and size the section header table.
::testing::AssertionResult OnlyHeaderFieldsChanged(const Bytes& Old, const Bytes& New) {
    if (New.size() < Old.size())
        return ::testing::AssertionFailure() << "file shrank";
    for (size_t i = 0; i < Old.size(); ++i) {
        // In a 64-bit ELF header, bytes 40 to 47 hold the offset of the section header table, and
        // 58 to 63 hold its entry size, entry count and the index of the name table. Bytes that
        // New has beyond Old's length are not looked at.
        const bool Field = (i >= 40 && i < 48) || (i >= 58 && i < 64);
        if (!Field && Old[i] != New[i])
            return ::testing::AssertionFailure() << "byte " << i << " changed";
    }
    return ::testing::AssertionSuccess();
}

using TList = std::vector<TResource>;

// What the icon writer does to a copy of a stub: its resources read (or
// none), changed, and the program written anew with them.
void Commit(const std::string& Path, bool DeleteExisting,
            const std::function<void(TList&)>& Changes) {
    const Bytes Old = ReadFile(Path);
    // With DeleteExisting the old file still supplies the program, but its resources are never
    // read, so Changes starts from an empty list.
    TList Resources = DeleteExisting ? TList{} : vel::ElfResources(Old);
    Changes(Resources);
    WriteFile(Path, vel::ElfWithResources(Old, Resources));
}

// PutResource replaces an entry with the same type, name and language where it stands, and appends
// one otherwise; the expected lists in the update tests rely on both.
void Put(TList& Resources, uint16_t Type, const TResName& Name, uint16_t Lang, const Bytes& Data) {
    plat::PutResource(Resources, {Type, Name, Lang, Data});
}

// The writer's verdict on the file at Path: empty when it writes into it.
std::string WriterRefusal(const std::string& Path) {
    try {
        const Bytes Exe = ReadFile(Path);
        TList Resources = vel::ElfResources(Exe);
        Put(Resources, RT_RCDATA, TResName::Named("LOCKPIC"), 0, {1});
        // The result is dropped, since only whether this throws counts. The file at Path stays as
        // it was.
        vel::ElfWithResources(Exe, Resources);
        return {};
    } catch (const std::runtime_error& E) {
        return E.what();
    }
}

} // namespace

TEST(ResFormat, RoundTripKeepsOrderNamesNumbersAndLanguages) {
    EXPECT_EQ(plat::DecodeResources(plat::EncodeResources(Sample)), Sample);
    // An empty list still encodes to something that decodes; zero bytes, by contrast, are refused,
    // as the truncation test shows.
    EXPECT_TRUE(plat::DecodeResources(plat::EncodeResources({})).empty());
}

TEST(ResFormat, EncoderRefusesWhatNoReaderCouldTellApart) {
    // The two RT_ICON 3 entries differ in data, which does not make them distinct: type, name and
    // language do. The last name is 65536 bytes long, one more than the 16-bit name length can
    // express.
    const std::vector<std::vector<TResource>> Bad = {
        // names compare without regard to ASCII case, as on Windows
        {{RT_RCDATA, TResName::Named("LockPic"), 0, {}},
         {RT_RCDATA, TResName::Named("LOCKPIC"), 0, {}}},
        {{RT_ICON, TResName::Numbered(3), 0, {}}, {RT_ICON, TResName::Numbered(3), 0, {1}}},
        {{RT_RCDATA, TResName::Named(std::string("A\0B", 3)), 0, {}}},
        {{RT_RCDATA, TResName::Named(std::string(65536, 'N')), 0, {}}},
    };
    for (const auto& List : Bad)
        EXPECT_THROW(plat::EncodeResources(List), std::runtime_error);
}

TEST(ResFormat, EveryTruncationIsRefused) {
    const Bytes S = plat::EncodeResources(Sample);
    // Runs from the empty input up to a section that lacks just its last byte.
    for (size_t Len = 0; Len < S.size(); ++Len)
        EXPECT_THROW(plat::DecodeResources(Bytes(S.begin(), S.begin() + Len)), std::runtime_error)
            << Len;
}

TEST(ResFormat, DamagedTablesAreRefused) {
    // Entry i starts at 12 + 20 * i: type, lang, id, name length, name offset,
    // data offset, data size. Entry 0 is named LOCKPIC, entry 1 is RT_ICON 1.
    struct TCase {
        const char* What;
        std::function<void(Bytes&)> Damage;
    };
    // Entry 0 starts at 12, entry 1 at 32 and entry 2 at 52. Within an entry, +4 is the id, +6 the
    // name length, +8 the name offset, +12 the data offset and +16 the data size; so 32 + 8 is the
    // name offset of RT_ICON 1, which must be zero for a numbered entry.
    const TCase Cases[] = {
        {"magic", [](Bytes& S) { S[0] = 'q'; }},
        {"version 2", [](Bytes& S) { Put16(S, 4, 2); }},
        {"reserved field", [](Bytes& S) { Put16(S, 6, 1); }},
        {"count one too many", [](Bytes& S) { Put32(S, 8, Get32(S, 8) + 1); }},
        {"count near 2^32", [](Bytes& S) { Put32(S, 8, 0xFFFFFFFF); }},
        {"named entry with a number", [](Bytes& S) { Put16(S, 12 + 4, 9); }},
        {"numbered entry with a name offset", [](Bytes& S) { Put32(S, 32 + 8, 4); }},
        {"name past the end",
         [](Bytes& S) { Put32(S, 12 + 8, static_cast<uint32_t>(S.size() - 3)); }},
        {"name length past the end", [](Bytes& S) { Put16(S, 12 + 6, 0xFFFF); }},
        {"name with a NUL", [](Bytes& S) { S[Get32(S, 12 + 8) + 2] = 0; }},
        {"data past the end", [](Bytes& S) { Put32(S, 12 + 16, static_cast<uint32_t>(S.size())); }},
        // 0xFFFFFFFF + 2 wraps to 1 in 32 bits
        {"data offset that wraps",
         [](Bytes& S) {
             Put32(S, 12 + 12, 0xFFFFFFFF);
             Put32(S, 12 + 16, 2);
         }},
        {"repeated entry",
         [](Bytes& S) {
             Put16(S, 52, RT_ICON); // entry 2 (LOCKPIC, 1033) becomes RT_ICON 1, lang 0
             Put16(S, 52 + 2, 0);
             Put16(S, 52 + 4, 1);
             // The name length and offset are cleared as well; a numbered entry that kept them
             // could be refused for that, and the repeat would go untested.
             Put16(S, 52 + 6, 0);
             Put32(S, 52 + 8, 0);
         }},
    };
    for (const auto& C : Cases) {
        Bytes S = plat::EncodeResources(Sample);
        C.Damage(S);
        try {
            plat::DecodeResources(S);
            ADD_FAILURE() << C.What << " was accepted";
        } catch (const std::runtime_error& E) {
            // The cases need not share one message, but each must contain the word "damaged".
            EXPECT_NE(std::string(E.what()).find("damaged"), std::string::npos) << C.What;
        }
    }
}

TEST(ResFormat, RandomDamageIsRefusedOrReadWithinBounds) {
    // Run under the address sanitizer, this shows that no damage makes the
    // decoder read outside the section.
    std::mt19937 Rng(20240611);
    const Bytes Good = plat::EncodeResources(Sample);
    // The generator has a fixed seed, so a failing round fails again on the next run. Each round
    // starts from the good section and writes one, two or three random bytes: round 0 one, round 1
    // two, round 2 three, round 3 one again.
    for (int Round = 0; Round < 5000; ++Round) {
        Bytes S = Good;
        for (int k = 0; k < 1 + Round % 3; ++k)
            S[Rng() % S.size()] = static_cast<uint8_t>(Rng());
        // Both outcomes pass, because a random byte may land in plain data or even repeat the old
        // value. What must not happen is another kind of exception, or data larger than the
        // section.
        try {
            for (const auto& R : plat::DecodeResources(S))
                EXPECT_LE(R.Data.size(), S.size());
        } catch (const std::runtime_error&) {
        }
    }
}

TEST(ResElf, RandomDamageToTheElfTablesIsRefusedOrReadWithinBounds) {
    TScratch T;
    const std::string Exe = CopyTo("/bin/true", T / "true");
    // /bin/true has no resource section of its own, so this commit appends everything the rounds
    // below damage.
    Commit(Exe, false, [](TList& R) {
        Put(R, RT_RCDATA, TResName::Named("LOCKPIC"), 0, {1, 2, 3});
    });
    const Bytes Good = ReadFile(Exe);
    // The header and everything the update appended: section, names, table.
    const size_t TailFrom = ReadFile("/bin/true").size();
    std::mt19937 Rng(7);
    for (int Round = 0; Round < 400; ++Round) {
        Bytes B = Good;
        // Odd rounds hit the 64 bytes of the ELF header, even rounds the appended tail. Damage to
        // the program's own code in between would tell nothing about the reader.
        const size_t At = Round % 2 ? Rng() % 64 : TailFrom + Rng() % (Good.size() - TailFrom);
        B[At] = static_cast<uint8_t>(Rng());
        WriteFile(Exe, B);
        // There is no expectation on the result: the test fails on a crash or on an exception that
        // is not a std::runtime_error.
        try {
            plat::ReadResources(Exe);
        } catch (const std::runtime_error&) {
        }
    }
}

TEST(ResElf, ProbeListsItsOwnResourcesAsAnIndependentReaderDoes) {
    TScratch T;
    const auto Resources = plat::ReadResources(Probe);
    // Must stop the test when it fails, since entries 0 and 15 are indexed next.
    ASSERT_EQ(Resources.size(), 16u); // LOCKPIC, 14 images, the group
    EXPECT_EQ(Resources[0].Type, RT_RCDATA);
    EXPECT_EQ(Resources[15].Name, TResName::Named("MAINICON"));

    // Three readers must agree: the library on the file, the probe on itself while it runs, and
    // the Python script. The script prints the bare listing, without the probe's "self" line.
    const TRun Self = RunProgram({Probe}, T);
    ASSERT_EQ(Self.Exit, 0) << Self.Err;
    EXPECT_EQ(Self.Out, ProbeOutput(Resources));
    const TRun Py = RunProgram({Python(), Reader, "list", Probe}, T);
    ASSERT_EQ(Py.Exit, 0) << Py.Out << Py.Err;
    EXPECT_EQ(Py.Out, Listing(Resources));
}

TEST(ResElf, FindResourceFoldsNameCaseAndChoosesTheLanguage) {
    TScratch T;
    const std::string Exe = CopyTo(Probe, T / "probe");
    // Now LOCKPIC exists twice, in language 0 from the probe and in 1033 with other data, so the
    // finder has a choice to make.
    Commit(Exe, false, [](TList& R) {
        Put(R, RT_RCDATA, TResName::Named("LOCKPIC"), 1033, {7, 7});
    });
    // From the file, and from the list read once, alike.
    const std::vector<TResource> All = plat::ReadResources(Exe);
    // Wraps the two FindResource overloads, one taking a path and one a list, in one signature so
    // that the same checks run on both. The lambdas hold Exe and All by reference.
    const std::function<std::optional<Bytes>(uint16_t, const TResName&, std::optional<uint16_t>)>
        Finders[] = {[&](uint16_t Type, const TResName& Name, std::optional<uint16_t> Lang) {
                         return plat::FindResource(Exe, Type, Name, Lang);
                     },
                     [&](uint16_t Type, const TResName& Name, std::optional<uint16_t> Lang) {
                         return plat::FindResource(All, Type, Name, Lang);
                     }};
    for (const auto& Find : Finders) {
        // Without a language the neutral entry is chosen although 1033 is there too, and the
        // lower-case name finds the upper-case one.
        const auto Neutral = Find(RT_RCDATA, TResName::Named("lockpic"), std::nullopt);
        ASSERT_TRUE(Neutral);
        EXPECT_EQ(*Neutral, plat::ReadResources(Probe)[0].Data);
        EXPECT_EQ(Find(RT_RCDATA, TResName::Named("LOCKPIC"), 1033), (Bytes{7, 7}));
        // A language that is asked for must match exactly; there is no falling back to the neutral
        // entry.
        EXPECT_FALSE(Find(RT_RCDATA, TResName::Named("LOCKPIC"), 7));
        EXPECT_FALSE(Find(RT_ICON, TResName::Named("LOCKPIC"), std::nullopt));
        // The probe's images are numbered 1 to 14, so 14 is the last one found and 15 the first
        // one missing.
        EXPECT_TRUE(Find(RT_ICON, TResName::Numbered(14), std::nullopt));
        EXPECT_FALSE(Find(RT_ICON, TResName::Numbered(15), std::nullopt));
    }
}

TEST(ResElf, ReadThroughAnOpenDescriptorWhateverBecomesOfTheName) {
    TScratch T;
    const std::string Exe = CopyTo(Probe, T / "probe");
    const int Fd = ::open(Exe.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
    // Any position but 0 would do. It shows that reading neither starts from the descriptor's
    // position nor moves it.
    ASSERT_EQ(::lseek(Fd, 123, SEEK_SET), 123);
    // The open descriptor follows the file to its new name, while the old name now leads to plain
    // text. Opening Exe by name would therefore refuse the file.
    fs::rename(Exe, T / "moved");
    WriteText(Exe, "another file under the old name");
    EXPECT_EQ(plat::ReadResources(Fd, Exe), plat::ReadResources(Probe));
    EXPECT_EQ(::lseek(Fd, 0, SEEK_CUR), 123) << "the position stays";
    ::close(Fd);
}

TEST(ResElf, ForeignAndDamagedFilesAreRefused) {
    TScratch T;
    const Bytes Good = ReadFile(Probe);
    struct TCase {
        const char* What;
        std::function<Bytes()> Make;
    };
    const auto Patched = [&Good](size_t At, std::vector<uint8_t> With) {
        // The inner lambda runs only after Patched has returned, so At and With are captured by
        // value; Good outlives all the cases and is held by reference.
        return [&Good, At, With] {
            Bytes B = Good;
            std::copy(With.begin(), With.end(), B.begin() + static_cast<long>(At));
            return B;
        };
    };
    const Bytes Section = plat::EncodeResources(plat::ReadResources(Probe));
    // Finds the section by its bytes, which works only if encoding what was read gives back
    // exactly what the file holds. Without a match, search returns the end and SectionAt equals
    // Good.size(), which the assertion catches.
    const auto SectionAt = static_cast<size_t>(
        std::search(Good.begin(), Good.end(), Section.begin(), Section.end()) - Good.begin());
    ASSERT_LT(SectionAt, Good.size());
    // The patched offsets are ELF header fields: 4 is the 32 or 64-bit class, 5 the byte order, 16
    // the file type, 18 the machine, 40 the section table's offset, 58 its entry size and 62 the
    // name table's index. SectionAt + 4 is the version field of the resource section.
    const TCase Cases[] = {
        {"a text file", [] { return Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}; }},
        {"an ELF header cut short", [&Good] { return Bytes(Good.begin(), Good.begin() + 40); }},
        {"32-bit", Patched(4, {1})},
        {"big-endian", Patched(5, {2})},
        {"another machine (AArch64)", Patched(18, {183, 0})},
        {"an object file", Patched(16, {1, 0})},
        {"section table past the end", Patched(40, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        {"section header size", Patched(58, {40, 0})},
        {"name table index past the table", Patched(62, {0xF0, 0})},
        {"damaged resource section", Patched(SectionAt + 4, {9})},
    };
    for (const auto& C : Cases) {
        const std::string Path = T / "foreign";
        WriteFile(Path, C.Make());
        try {
            plat::ReadResources(Path);
            ADD_FAILURE() << C.What << " was read";
        } catch (const plat::EFileError& E) {
            // Caught ahead of std::runtime_error so that a file error cannot pass for a refusal:
            // these files can be read, and it is their content that is wrong.
            ADD_FAILURE() << C.What << " gave a file error: " << E.what();
        } catch (const std::runtime_error& E) {
            // The message must begin with the path, since position 0 is the only place this rfind
            // can match.
            EXPECT_EQ(std::string(E.what()).rfind(Path + ": ", 0), 0u) << C.What << E.what();
        }
        // The writer must refuse the same files, or it would rewrite a program it cannot
        // understand.
        EXPECT_NE(WriterRefusal(Path), "") << C.What;
    }

    try {
        plat::ReadResources(T / "missing");
        ADD_FAILURE() << "a missing file was read";
    } catch (const plat::EFileError& E) {
        // A missing file is the other kind of failure and keeps the system's error number.
        EXPECT_EQ(E.Errno(), ENOENT);
    }
}

TEST(ResUpdate, CommitKeepsEveryLoadedByteAndLeavesNoDeadCopy) {
    TScratch T;
    const Bytes NewPic(3000, 0x5A);
    // The probe as linked, whose symbol tables follow the section, and the
    // probe stripped, as the release stub is: there the section, its names
    // and the section header table are the file's tail.
    for (const bool Stripped : {false, true}) {
        SCOPED_TRACE(Stripped ? "stripped" : "as linked");
        const std::string Exe = T / "probe";
        if (Stripped) {
            const TRun Strip = RunProgram({"strip", "-o", Exe, Probe}, T);
            ASSERT_EQ(Strip.Exit, 0) << Strip.Err;
        } else {
            CopyTo(Probe, Exe);
        }
        // The model of what the file should hold. It is changed in step with each commit and
        // carried into the second round, where its encoding also locates the section written by
        // the first.
        auto Expected = plat::ReadResources(Probe);

        // Twice: first with a new resource, then on a file whose section is
        // already its tail and whose name table already names it.
        for (int Round = 0; Round < 2; ++Round) {
            const Bytes Before = ReadFile(Exe);
            const Bytes OldSection = plat::EncodeResources(Expected);
            const auto SectionAt = static_cast<size_t>(
                std::search(Before.begin(), Before.end(), OldSection.begin(), OldSection.end()) -
                Before.begin());
            ASSERT_LT(SectionAt, Before.size());
            // The first byte differs from round to round, so the second commit really changes the
            // section while its size stays the same.
            const Bytes Extra{static_cast<uint8_t>(Round), 1, 2};
            Commit(Exe, false, [&](TList& R) {
                // Named in lower case on purpose: the data of LOCKPIC is replaced in its place,
                // and the listing below still expects the old spelling.
                Put(R, RT_RCDATA, TResName::Named("lockpic"), 0, NewPic);
                Put(R, RT_RCDATA, TResName::Numbered(7), 1033, Extra);
                // In the second round icon 14 is already gone, and erasing it again changes
                // nothing.
                std::erase_if(R, [](const TResource& X) {
                    return X.Type == RT_ICON && X.Name == TResName::Numbered(14);
                });
            });
            if (Round == 0) {
                Expected[0].Data = NewPic;
                // LOCKPIC is entry 0 and the images 1 to 14 follow it, so image 14 sits at index
                // 14.
                Expected.erase(Expected.begin() + 14); // RT_ICON 14
                Expected.push_back({RT_RCDATA, TResName::Numbered(7), 1033, Extra});
            } else {
                Expected.back().Data = Extra;
            }
            const Bytes After = ReadFile(Exe);
            const Bytes NewSection = plat::EncodeResources(Expected);
            // Only here do other bytes, the symbol tables, follow the old section. It cannot be
            // cut off, so the new one goes behind everything and each old byte stays where it was.
            if (!Stripped && Round == 0) {
                EXPECT_TRUE(OnlyHeaderFieldsChanged(Before, After));
            } else {
                // Written again where it was, and the file cut to its new end.
                EXPECT_TRUE(OnlyHeaderFieldsChanged(
                    Bytes(Before.begin(), Before.begin() + static_cast<long>(SectionAt)), After));
                EXPECT_EQ(Bytes(After.begin() + static_cast<long>(SectionAt),
                                After.begin() + static_cast<long>(SectionAt + NewSection.size())),
                          NewSection);
                // No more than the section's own change, but for the padding that
                // aligns the section header table.
                const auto Growth = static_cast<int64_t>(After.size() - Before.size()) -
                                    static_cast<int64_t>(NewSection.size() - OldSection.size());
                // Growth is the file's change in size less the section's own. In the second round
                // the section keeps its size, so the whole file may change by no more than 7
                // bytes, the most that aligning to 8 can add or take away. A left-over copy of the
                // old section, with its 3000-byte picture, would be far beyond that.
                EXPECT_LT(std::abs(Growth), 8) << Growth;
            }
            EXPECT_EQ(plat::ReadResources(Exe), Expected) << Round;

            const TRun Self = RunProgram({Exe}, T);
            EXPECT_EQ(Self.Exit, 0) << Self.Err;
            EXPECT_EQ(Self.Out, ProbeOutput(Expected));
            EXPECT_TRUE(ReadelfLists(Exe, ".qvelres", T));
            // objcopy is given an output file because it would otherwise rewrite Exe in place, and
            // the next round would start from a file the writer did not make.
            const TRun Dump = RunProgram(
                {"objcopy", "--dump-section", ".qvelres=" + (T / "dump"), Exe, T / "copy"}, T);
            ASSERT_EQ(Dump.Exit, 0) << Dump.Err;
            EXPECT_EQ(ReadFile(T / "dump"), NewSection);
            const TRun Py = RunProgram({Python(), Reader, "list", Exe}, T);
            EXPECT_EQ(Py.Out, Listing(Expected)) << Py.Err;
        }
    }
}

TEST(ResUpdate, DeleteExistingKeepsOnlyTheNewResources) {
    TScratch T;
    const std::string Exe = CopyTo(Probe, T / "probe");
    Commit(Exe, true, [](TList& R) { Put(R, RT_RCDATA, TResName::Named("ONLY"), 0, {1}); });
    EXPECT_EQ(plat::ReadResources(Exe),
              (std::vector<TResource>{{RT_RCDATA, TResName::Named("ONLY"), 0, {1}}}));
    // No MAINICON is left, so the probe must report a group size of 0 and still end its listing
    // normally.
    EXPECT_EQ(RunProgram({Exe}, T).Out, ProbeOutput(plat::ReadResources(Exe)));
}

TEST(ResUpdate, ProgramsWithoutTheSectionOrWithoutAnySectionTable) {
    TScratch T;
    for (const bool NoTable : {false, true}) {
        const std::string Exe = CopyTo("/bin/true", T / "true");
        if (NoTable) {
            Bytes B = ReadFile(Exe);
            Put64(B, 40, 0); // e_shoff
            Put16(B, 58, 0); // e_shentsize, which means nothing without a table
            Put16(B, 60, 0); // e_shnum
            Put16(B, 62, 0); // e_shstrndx
            WriteFile(Exe, B);
            EXPECT_TRUE(plat::ReadResources(Exe).empty());
        }
        const Bytes Before = ReadFile(Exe);
        // A program without the section reads as an empty list, not as an error, whether or not it
        // has a section table.
        EXPECT_TRUE(plat::ReadResources(Exe).empty()) << NoTable;
        Commit(Exe, false, [](TList& R) {
            Put(R, RT_RCDATA, TResName::Named("LOCKPIC"), 0, {9, 8, 7});
        });
        EXPECT_TRUE(OnlyHeaderFieldsChanged(Before, ReadFile(Exe))) << NoTable;
        EXPECT_EQ(plat::FindResource(Exe, RT_RCDATA, TResName::Named("LOCKPIC")), (Bytes{9, 8, 7}));
        // The program must still run: it is loaded through its program headers, which the update
        // leaves alone.
        EXPECT_EQ(RunProgram({Exe}, T).Exit, 0) << NoTable;
        // Without section headers there is no ".dynamic" header, which readelf
        // remarks on; the table itself must still read.
        EXPECT_TRUE(ReadelfLists(Exe, ".qvelres", T, NoTable)) << NoTable;
        EXPECT_EQ(RunProgram({Python(), Reader, "list", Exe}, T).Out,
                  Listing({{RT_RCDATA, TResName::Named("LOCKPIC"), 0, {9, 8, 7}}}));
    }
}

TEST(ResUpdate, NamesThatWouldRunIntoTheNewOneAreRefused) {
    TScratch T;
    const Bytes True = ReadFile("/bin/true");
    // The 64-bit table offset is put together from two little-endian halves, the low one at 40 and
    // the high one at 44.
    const uint64_t ShOff = Get32(True, 40) | (uint64_t{Get32(True, 44)} << 32);
    // Section headers are 64 bytes each, and the count stands at 60. With a table at 4096 and 30
    // sections, the last header would start at 4096 + 64 * 29 = 5952.
    const size_t Last = ShOff + 64 * (Get16(True, 60) - 1u);
    const size_t Names = ShOff + 64 * Get16(True, 62);
    // In a section header, offset 0 is the place of its name in the name table and offset 32 is
    // the section's size. The first case points a name just past the table's end; the second
    // shortens the table by one byte, which cuts off the NUL of its last name.
    const uint32_t NamesSize = Get32(True, Names + 32);
    // The new name would go where the last section's name points, or right
    // after the last name, which the table leaves unterminated.
    const std::pair<const char*, std::function<void(Bytes&)>> Cases[] = {
        {"a name past the table", [&](Bytes& B) { Put32(B, Last, NamesSize); }},
        {"an unterminated name", [&](Bytes& B) { Put32(B, Names + 32, NamesSize - 1); }},
    };
    for (const auto& [What, Damage] : Cases) {
        const std::string Exe = CopyTo("/bin/true", T / "true");
        Bytes B = True;
        Damage(B);
        WriteFile(Exe, B);
        EXPECT_NE(WriterRefusal(Exe).find("damaged ELF section name table"), std::string::npos)
            << What;
    }
}

TEST(ResUpdate, BytesAfterTheElfDataDoNotConfuseReaderOrWriter) {
    TScratch T;
    const std::string Exe = T / "probe";
    Bytes B = ReadFile(Probe);
    const Bytes Tail(5000, 0xEE);
    B.insert(B.end(), Tail.begin(), Tail.end());
    WriteFile(Exe, B);
    // WriteFile creates this copy instead of CopyTo, so the right to execute is given here for the
    // run at the end.
    fs::permissions(Exe, fs::perms::owner_all);
    EXPECT_EQ(plat::ReadResources(Exe), plat::ReadResources(Probe));
    Commit(Exe, false, [](TList& R) { Put(R, RT_RCDATA, TResName::Named("MORE"), 0, {1}); });
    // Compared with B, tail included, so the 5000 foreign bytes must survive at their place and
    // the new section must go behind them.
    EXPECT_TRUE(OnlyHeaderFieldsChanged(B, ReadFile(Exe)));
    // The probe's 16 resources and the one added.
    EXPECT_EQ(plat::ReadResources(Exe).size(), 17u);
    EXPECT_EQ(RunProgram({Exe}, T).Exit, 0);
}

TEST(ResUpdate, ResourcesNoSectionCouldHoldAreRefused) {
    TScratch T;
    const Bytes Exe = ReadFile(Probe);
    // These lists go to the writer directly, without PutResource, which would have merged "A" and
    // "a" into one entry. The NUL name is built with its length, as a plain literal would end at
    // the NUL.
    const std::pair<const char*, TList> Cases[] = {
        {"a name with a NUL", {{RT_RCDATA, TResName::Named(std::string("A\0", 2)), 0, {1}}}},
        {"the same resource twice",
         {{RT_RCDATA, TResName::Named("A"), 0, {1}}, {RT_RCDATA, TResName::Named("a"), 0, {2}}}},
    };
    for (const auto& [What, Resources] : Cases)
        EXPECT_THROW(vel::ElfWithResources(Exe, Resources), std::runtime_error) << What;
}

TEST(ResPack, ManifestMistakesAreNamedAndLeaveNoOutput) {
    TScratch T;
    WriteFile(T / "pic.bin", {1, 2, 3});
    WriteFile(T / "bad.ico", Bytes(30, 0));
    struct TCase {
        const char* Manifest;
        const char* Message;
    };
    // Manifest lines count from 1, so the bad second line is reported as manifest:2. For the
    // missing file only the prefix is expected, which leaves the wording of the system's error
    // open.
    const TCase Cases[] = {
        {"RCDATA A pic.bin\nBITMAP B pic.bin\n", "manifest:2: unknown resource type BITMAP"},
        {"RCDATA A missing.bin\n", "manifest:1: "},
        {"RCDATA A\n", "manifest:1: expected TYPE NAME PATH"},
        {"ICON MAINICON bad.ico\n", "bad.ico: That is not an .ico file."},
        {"RCDATA 70000 pic.bin\n", "manifest:1: resource number 70000 is above 65535"},
        {"RCDATA Pic pic.bin\nRCDATA PIC pic.bin\n", "Duplicate resource: type 10, name PIC"},
    };
    for (const auto& C : Cases) {
        WriteText(T / "manifest", C.Manifest);
        // An output from an earlier run is put in place first. The packer must remove it on
        // failure, or a build could take the stale file for the new one.
        WriteFile(T / "out", {0});
        const TRun R = RunProgram({QVEL_RESPACK, T / "manifest", T / "out"}, T);
        EXPECT_EQ(R.Exit, 1) << C.Manifest;
        EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
        EXPECT_FALSE(fs::exists(T / "out")) << C.Manifest;
    }
}

TEST(ResPack, NumbersCommentsSpacesAndTheDependencyFile) {
    TScratch T;
    fs::create_directory(T / "sub dir");
    WriteFile(T / "sub dir/pic one.bin", {1, 2, 3});
    const Bytes Ico = MakeIco(2);
    WriteFile(T / "two.ico", Ico);
    // The spaces around the RCDATA line must be dropped while those inside the path belong to it.
    // A comment and an empty line give no resource.
    WriteText(T / "manifest", "# comment\n\n  RCDATA 12 sub dir/pic one.bin  \n"
                              "ICON MAINICON two.ico\nICON OTHER two.ico\n");
    const TRun R = RunProgram({QVEL_RESPACK, T / "manifest", T / "out", T / "out.d"}, T);
    ASSERT_EQ(R.Exit, 0) << R.Err;
    const auto Res = plat::DecodeResources(ReadFile(T / "out"));
    // One RCDATA entry, then two images and a group for each of the two ICON lines: 1 + 3 + 3. The
    // groups are therefore at 3 and 6, each behind its images.
    ASSERT_EQ(Res.size(), 7u);
    EXPECT_EQ(Res[0], (TResource{RT_RCDATA, TResName::Numbered(12), 0, {1, 2, 3}}));
    // The second icon's images follow the first's: 3 and 4.
    EXPECT_EQ(Res[5].Name, TResName::Numbered(4));
    EXPECT_EQ(Res[6].Name, TResName::Named("OTHER"));
    // Group data is a 6-byte header and then 14 bytes for each image, with the image's number in
    // the last two. 6 + 14 + 12 is thus the number in the second entry: 2 in the first icon, 4 in
    // the other.
    EXPECT_EQ(Get16(Res[3].Data, 6 + 14 + 12), 2);
    EXPECT_EQ(Get16(Res[6].Data, 6 + 14 + 12), 4);
    // Both icons come from the same file, so their first images are equal byte for byte although
    // they are numbered 3 and 1.
    EXPECT_EQ(Res[4].Data, Res[1].Data);
    const std::string Deps = Text(ReadFile(T / "out.d"));
    // In the dependency file a space inside a path needs a backslash, or make would read two
    // names.
    EXPECT_NE(Deps.find("sub\\ dir/pic\\ one.bin"), std::string::npos) << Deps;
    EXPECT_NE(Deps.find((T / "two.ico")), std::string::npos) << Deps;
}
