// Writes the seed corpus of every fuzz target: make_seeds OUTDIR gives
// OUTDIR/<target>/<seed>. The seeds are valid inputs and near misses, built
// with the project's own writers so that they follow the formats as they are.
#include "fuzz/fuzz_common.h"
#include "platform/plat_bytes.h"
#include "platform/plat_res.h"
#include "sfx/vel_sfx.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using oru::TBytes;

// Set once in main before a seed function runs. Seed builds its paths from it.
fs::path GOut;

// Creates the target's folder when it is missing, then opens the file truncating, so a second run
// replaces the seeds, and a name used twice within one target keeps just the later bytes. Binary
// mode stops newline translation from changing them.
void Seed(const std::string& Target, const std::string& Name, const TBytes& Bytes) {
    const fs::path Dir = GOut / Target;
    fs::create_directories(Dir);
    std::ofstream(Dir / Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
}

void Append(TBytes& B, const TBytes& More) {
    B.insert(B.end(), More.begin(), More.end());
}

TBytes Text(const std::string& S) {
    return TBytes(S.begin(), S.end());
}

// Gives the same bytes on each run, so the corpus is reproducible. I * 7 alone would repeat every
// 256 bytes. The shifted term breaks that: byte 0 is 0, while byte 256 is 0 ^ 8 = 8.
TBytes Pattern(size_t N) {
    TBytes B(N);
    for (size_t I = 0; I < N; ++I) {
        B[I] = static_cast<uint8_t>((I * 7) ^ (I >> 5));
    }
    return B;
}

// ---- Headers ---------------------------------------------------------------

void HeaderSeeds() {
    // H is changed step by step, so each later seed inherits the fields set before it.
    vel::THeader H = fuzz::FixedHeader(0);
    Seed("header", "v2-keyfile", vel::EncodeHeader(H));
    H.Mode = vel::lmPassphrases;
    H.CipherIdx = 1;
    H.Flags = vel::FlagCompressed;
    H.Iterations = vel::MaxIterations;
    H.Chunk = vel::MaxChunk;
    Seed("header", "v2-passphrases-chacha", vel::EncodeHeader(H));
    // Turns a version 2 header into version 1 as the header target does in its own check: byte 4
    // is the version, and the flags byte at the end is dropped. The compression flag set in H goes
    // with it.
    TBytes V1 = vel::EncodeHeader(H);
    V1[4] = 1;
    V1.pop_back();
    Seed("header", "v1", V1);
    H.Flags = vel::FlagCompressed | vel::FlagEntryTimes;
    Seed("header", "v2-entry-times", vel::EncodeHeader(H));
    TBytes Bad = vel::EncodeHeader(H);
    // Overwrites the whole flags byte, so the two flags set in H are gone and just the value 4
    // remains.
    Bad[51] = 4;
    Seed("header", "unknown-flag", Bad);
    // Encoded afresh so that the flags are valid again and the version, one above the 2 that
    // EncodeHeader writes, is the single thing changed.
    Bad = vel::EncodeHeader(H);
    Bad[4] = 3;
    Seed("header", "newer", Bad);
}

// ---- Sealed frames ---------------------------------------------------------

void SealSeeds() {
    // Just these two option values are used because the target looks at no other bit when it picks
    // its key material. Sealing under a further option would change the header bytes, and the
    // frames would no longer match the header the target reads them under.
    for (uint8_t Opt : {uint8_t{0}, fuzz::OptChaCha}) {
        const fuzz::TFixedPayload F(Opt);
        const std::string Suite = Opt ? "chacha-" : "gcm-";
        // Sizes around the chunk border: nothing, one byte, exactly one chunk (1024), one byte
        // more (1025), and three full chunks with a 100-byte tail (3172).
        for (size_t N : {size_t{0}, size_t{1}, size_t{fuzz::FuzzChunk}, size_t{fuzz::FuzzChunk + 1},
                         size_t{3 * fuzz::FuzzChunk + 100}}) {
            const TBytes Plain = Pattern(N);
            TBytes In{Opt};
            // Frames without the header, since the target hands the reader its own copy of the
            // header bytes.
            Append(In, F.Frames(Plain.data(), Plain.size()));
            Seed("seal_reader", Suite + std::to_string(N), In);
        }
    }
}

// ---- Entry streams ---------------------------------------------------------

// Entries with times and attributes when Stamp is set, as under FlagEntryTimes.
struct TEntries {
    // The entries so far, without the end mark. The "no-end" seed takes this field directly to get
    // a stream that stops short.
    TBytes B;
    // Stays in force for each later Entry until Stamped is called again. Empty means that entries
    // are written without times.
    std::optional<vel::TEntryStamp> Stamp;

    // Writes the entry's record with the length of Content, then the raw content behind it.
    // Folders leave Content empty and so get length 0.
    TEntries& Entry(uint8_t Kind, const std::string& Name, const TBytes& Content = {}) {
        plat::TMemoryStream S;
        vel::WriteEntry(S, Kind, Name, static_cast<int64_t>(Content.size()), Stamp);
        Append(B, S.Bytes());
        Append(B, Content);
        return *this;
    }
    // Has to be called before the entry it is meant for. Attrs falls back to 0 when left out, so
    // an earlier attribute does not carry over.
    TEntries& Stamped(int64_t MTime, uint8_t Attrs = 0) {
        Stamp = vel::TEntryStamp{MTime, Attrs};
        return *this;
    }
    // Works on a copy, so B itself stays open and can take more entries.
    TBytes End() const {
        TBytes E = B;
        E.push_back(vel::EntryEnd);
        return E;
    }
};

void EntrySeeds() {
    // Plain entry streams without times. Beside ordinary trees there are near misses: a repeated
    // name, a path that climbs out of the folder, a device name and a missing end mark.
    const std::vector<std::pair<std::string, TBytes>> Streams = {
        {"one-file",
         TEntries().Entry(vel::EntryFile, "notes.txt", Text("two people, one lock\n")).End()},
        {"empty-file", TEntries().Entry(vel::EntryFile, "empty", {}).End()},
        {"empty-folder", TEntries().Entry(vel::EntryDir, "Photos").End()},
        {"tree", TEntries()
                     .Entry(vel::EntryDir, "Data")
                     .Entry(vel::EntryDir, "Data/sub")
                     .Entry(vel::EntryFile, "Data/sub/a.bin", Pattern(2500))
                     .Entry(vel::EntryFile, "Data/b.txt", Text("b"))
                     .Entry(vel::EntryDir, "Data/empty")
                     .End()},
        {"implicit-parents",
         TEntries().Entry(vel::EntryFile, "x/y/z/deep.txt", Text("deep")).End()},
        {"unicode",
         TEntries()
             .Entry(vel::EntryFile, "Fotos/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", Text("e"))
             .End()},
        {"twice", TEntries()
                      .Entry(vel::EntryFile, "same", Text("1"))
                      .Entry(vel::EntryFile, "same", Text("2"))
                      .End()},
        {"dot-dot", TEntries().Entry(vel::EntryFile, "../escape", Text("x")).End()},
        {"device", TEntries().Entry(vel::EntryFile, "dir/CON.txt", Text("x")).End()},
        {"no-end", TEntries().Entry(vel::EntryFile, "cut", Text("abc")).B},
        {"only-end", TEntries().End()},
    };
    for (const auto& [Name, Stream] : Streams) {
        // The stream is stored as plaintext in both cases, because the target does the compressing
        // and sealing itself. The "-z" seed differs from its twin in the first byte alone.
        for (uint8_t Opt : {uint8_t{0}, fuzz::OptCompressed}) {
            TBytes In{Opt};
            Append(In, Stream);
            Seed("unlock_entries", Name + (Opt ? "-z" : ""), In);
        }
    }
    // Each stream calls Stamped before its first entry, because the header flag covers the whole
    // stream: an entry without a stamp among them would be parsed out of step.
    const std::vector<std::pair<std::string, TBytes>> Stamped = {
        {"times-tree", TEntries()
                           .Stamped(1700000000123456789)
                           .Entry(vel::EntryDir, "Data")
                           .Entry(vel::EntryDir, "Data/sub")
                           .Stamped(-1, vel::AttrExecutable)
                           .Entry(vel::EntryFile, "Data/sub/run.sh", Text("#!/bin/sh\n"))
                           .Stamped(0)
                           .Entry(vel::EntryFile, "Data/b.txt", Text("b"))
                           .End()},
        {"times-extremes", TEntries()
                               .Stamped(std::numeric_limits<int64_t>::min())
                               .Entry(vel::EntryDir, "old")
                               .Stamped(std::numeric_limits<int64_t>::max())
                               .Entry(vel::EntryFile, "old/new", Text("n"))
                               .End()},
        {"times-unknown-attribute",
         TEntries().Stamped(0, 0x80).Entry(vel::EntryFile, "f", Text("x")).End()},
    };
    for (const auto& [Name, Stream] : Stamped) {
        // The entry-times bit must be set for these streams, or the target would seal them under a
        // header that does not announce the stamps. The values are 0x08 and 0x0A.
        for (uint8_t Opt :
             {fuzz::OptEntryTimes, uint8_t{fuzz::OptEntryTimes | fuzz::OptCompressed}}) {
            TBytes In{Opt};
            Append(In, Stream);
            Seed("unlock_entries", Name + ((Opt & fuzz::OptCompressed) ? "-z" : ""), In);
        }
    }
}

// ---- Locked programs ---------------------------------------------------------

TBytes Trailer(uint64_t Len) {
    // The length counts the payload's header and frames but not the trailer, so a reader can step
    // back from the end of the file to the payload's start.
    TBytes T;
    plat::AppendLE64(T, Len);
    Append(T, Text(vel::SfxMagic));
    return T;
}

void PayloadSeeds() {
    const fuzz::TFixedPayload F(fuzz::OptCompressed);
    const TBytes Entries = TEntries().Entry(vel::EntryFile, "a.txt", Text("a")).End();
    const TBytes Payload = F.Payload(Entries.data(), Entries.size());
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E of ELF would become part of the escape. The stub is 15 bytes long, so the payload
    // starts at offset 15.
    TBytes Program = Text("\x7F"
                          "ELF stub bytes");
    Append(Program, Payload);
    Append(Program, Trailer(Payload.size()));
    Seed("payload", "locked", Program);
    // No stub in front, so the payload starts at offset 0.
    TBytes Bare = Payload;
    Append(Bare, Trailer(Payload.size()));
    Seed("payload", "payload-only", Bare);
    // Zero bytes as long as a version 1 header, with no frames behind them. This tries the lower
    // length limit, as the target aborts on a found payload under 51 bytes.
    TBytes Shortest = TBytes(vel::HeaderLenV1, 0);
    Append(Shortest, Trailer(vel::HeaderLenV1));
    Seed("payload", "shortest", Shortest);
    // Has no trailer, for the target's branch where no payload is found.
    Seed("payload", "empty-stub",
         Text("\x7F"
              "ELF stub without a payload"));
}

// ---- Icons -------------------------------------------------------------------

TBytes Icon(const std::vector<TBytes>& Images) {
    TBytes B;
    // The ICO directory starts with a reserved word, type 1 for icons and the image count.
    plat::AppendLE16(B, 0);
    plat::AppendLE16(B, 1);
    plat::AppendLE16(B, Images.size());
    // Image data starts after the 6-byte head and 16 bytes per directory entry. For the
    // "three-images" seed that is 54, and with images of 48, 64 and 100 bytes the offsets come out
    // as 54, 102 and 166.
    uint32_t At = static_cast<uint32_t>(6 + 16 * Images.size());
    for (size_t I = 0; I < Images.size(); ++I) {
        // Nominal sides of 16, 32 and 64, not taken from the image data. A fifth image would give
        // 256, which the cast turns into 0, the ICO notation for 256.
        const uint8_t Side = static_cast<uint8_t>(16 << I);
        B.insert(B.end(), {Side, Side, 0, 0});
        plat::AppendLE16(B, 1);
        plat::AppendLE16(B, 32);
        plat::AppendLE32(B, Images[I].size());
        plat::AppendLE32(B, At);
        At += static_cast<uint32_t>(Images[I].size());
    }
    // Must follow the directory's order, since the offsets were added up in it.
    for (const TBytes& Img : Images) {
        Append(B, Img);
    }
    return B;
}

void IconSeeds() {
    TBytes Png = Text("\x89PNG\r\n\x1A\n");
    Append(Png, Pattern(40));
    Seed("icon", "one-image", Icon({Png}));
    Seed("icon", "three-images", Icon({Png, Pattern(64), Pattern(100)}));
    TBytes Cut = Icon({Png, Png, Png});
    // Keeps 43 bytes: the head, two whole entries and 5 bytes of the third. The count still says
    // three, and the first image's offset, 54, lies past the end.
    Cut.resize(6 + 16 * 2 + 5);
    Seed("icon", "cut-directory", Cut);
}

// ---- Resources ---------------------------------------------------------------

std::vector<plat::TResource> SomeResources() {
    // Mixes named and numbered resources, a nonzero language and an empty data block.
    return {{plat::RT_RCDATA, plat::TResName::Named("LOCKPIC"), 0, Pattern(50)},
            {plat::RT_ICON, plat::TResName::Numbered(1), 0, Pattern(30)},
            {plat::RT_GROUP_ICON, plat::TResName::Named("MAINICON"), 0, Pattern(20)},
            {plat::RT_RCDATA, plat::TResName::Numbered(7), 1033, {}}};
}

// A minimal x86-64 ELF executable: header, the section-name table and, when
// Section is not empty, a ".qvelres" section holding it.
TBytes MiniElf(const TBytes& Section) {
    // The explicit length 11 is needed because the literal begins with a zero byte, where a plain
    // C string would end. It puts ".shstrtab" at offset 1 and the resource section's name at
    // offset 11, the two name offsets used in the section headers below.
    const TBytes Names =
        Text(std::string("\0.shstrtab\0", 11) + plat::ResSectionName + std::string(1, '\0'));
    const bool WithRes = !Section.empty();
    // The names follow the 64-byte ELF header, then the section, then the header table rounded up
    // to a multiple of 8. With a 20-byte name table and no section, ResAt is 84 and TableAt is (84
    // + 7) & ~7 = 88.
    const uint64_t NamesAt = 64, ResAt = NamesAt + Names.size(),
                   TableAt = (ResAt + Section.size() + 7) & ~7ull;
    // Counts the empty first section header too, so it must agree with the Shdr calls at the end.
    const uint16_t Count = WithRes ? 3 : 2;
    // Marks a 64-bit, little-endian file of ELF version 1. The resize fills the identification up
    // to its 16 bytes.
    TBytes B = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    B.resize(16, 0);
    plat::AppendLE16(B, 2);  // ET_EXEC
    plat::AppendLE16(B, 62); // EM_X86_64
    plat::AppendLE32(B, 1);
    plat::AppendLE64(B, 0);       // entry
    plat::AppendLE64(B, 0);       // program headers
    plat::AppendLE64(B, TableAt); // section headers
    plat::AppendLE32(B, 0);       // flags
    plat::AppendLE16(B, 64);      // header size
    plat::AppendLE16(B, 56);      // program header size
    plat::AppendLE16(B, 0);       // program headers
    plat::AppendLE16(B, 64);      // section header size
    plat::AppendLE16(B, Count);
    // An index into the section table, so the names header has to stay second.
    plat::AppendLE16(B, 1); // names section
    Append(B, Names);
    Append(B, Section);
    // Zero padding up to the offset already written into the ELF header.
    B.resize(TableAt, 0);
    // Appends one section header in file order. The fields add up to 64 bytes, the entry size
    // declared above. Address, flags, link, info and entry size stay 0, and alignment is 1.
    auto Shdr = [&B](uint32_t Name, uint32_t Type, uint64_t Off, uint64_t Size) {
        plat::AppendLE32(B, Name);
        plat::AppendLE32(B, Type);
        plat::AppendLE64(B, 0);
        plat::AppendLE64(B, 0);
        plat::AppendLE64(B, Off);
        plat::AppendLE64(B, Size);
        plat::AppendLE32(B, 0);
        plat::AppendLE32(B, 0);
        plat::AppendLE64(B, 1);
        plat::AppendLE64(B, 0);
    };
    // ELF reserves section index 0 for an all-zero header.
    Shdr(0, 0, 0, 0);
    Shdr(1, 3, NamesAt, Names.size()); // SHT_STRTAB
    if (WithRes) {
        Shdr(11, 1, ResAt, Section.size()); // SHT_PROGBITS
    }
    return B;
}

void ResourceSeeds() {
    const TBytes Section = plat::EncodeResources(SomeResources());
    Seed("res_decode", "four", Section);
    Seed("res_decode", "none", plat::EncodeResources({}));
    Seed("res_elf", "with-section", MiniElf(Section));
    // Without the section, the icon writer has to append one instead of writing it again in place.
    Seed("res_elf", "without-section", MiniElf({}));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    // Must come before the seed functions, which write below this folder.
    GOut = argv[1];
    try {
        HeaderSeeds();
        SealSeeds();
        EntrySeeds();
        PayloadSeeds();
        IconSeeds();
        ResourceSeeds();
    } catch (const std::exception& E) {
        // Seeds written before the failure stay on disk. Exit code 1 tells this case from wrong
        // usage, which gives 2.
        std::fprintf(stderr, "make_seeds: %s\n", E.what());
        return 1;
    }
    return 0;
}
