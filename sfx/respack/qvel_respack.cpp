// Build-time tool: turns a resource manifest into the bytes of a ".qvelres"
// section, which the build then adds to a linked program with objcopy.
//
//   qvel_respack MANIFEST OUTPUT [DEPFILE]
//
// Each manifest line is "TYPE NAME PATH"; empty lines and lines starting with
// "#" are skipped. TYPE is RCDATA (the file's bytes as one RT_RCDATA resource)
// or ICON (an .ico file as an RT_GROUP_ICON named NAME plus one RT_ICON per
// image, numbered from 1 on across all icons, exactly as ReplaceIcon writes
// them). NAME is a number when it is all digits, a name otherwise. PATH is the
// rest of the line and is taken relative to the manifest's folder. Every
// resource has language 0. DEPFILE, when given, lists the files read.
#include "platform/plat_res.h"
#include "platform/plat_stream.h"
#include "sfx/vel_icon.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadWhole(const std::string& Path) {
    plat::TFileStream In(Path, plat::TFileMode::fmOpenRead);
    std::vector<uint8_t> Bytes;
    constexpr int32_t Block = 65536;
    for (;;) {
        const size_t At = Bytes.size();
        Bytes.resize(At + Block);
        const int32_t Got = In.Read(Bytes.data() + At, Block);
        Bytes.resize(At + static_cast<size_t>(Got));
        if (Got == 0)
            return Bytes;
    }
}

plat::TResName NameOf(const std::string& Text) {
    if (Text.find_first_not_of("0123456789") != std::string::npos)
        return plat::TResName::Named(Text);
    const unsigned long Id = Text.size() <= 5 ? std::stoul(Text) : 65536;
    if (Id > 65535)
        throw std::runtime_error("resource number " + Text + " is above 65535");
    return plat::TResName::Numbered(static_cast<uint16_t>(Id));
}

void AddIcon(std::vector<plat::TResource>& Out, const plat::TResName& Name, const std::string& Path,
             uint32_t& NextImage) {
    const vel::TIconFile Icon = vel::LoadIconFile(Path);
    if (!Icon.Ok)
        throw std::runtime_error(Path + ": " + Icon.Message);
    if (NextImage + Icon.Entries.size() > 65536)
        throw std::runtime_error("too many icon images");
    const auto First = static_cast<uint16_t>(NextImage);
    for (const vel::TIcoEntry& E : Icon.Entries) {
        const auto From = Icon.Bytes.begin() + E.ImageOffset;
        Out.push_back({plat::RT_ICON, plat::TResName::Numbered(static_cast<uint16_t>(NextImage++)),
                       0, std::vector<uint8_t>(From, From + E.BytesInRes)});
    }
    Out.push_back({plat::RT_GROUP_ICON, Name, 0, vel::BuildGroupIcon(Icon.Entries, First)});
}

// Make's escaping of a path in a dependency list.
std::string DepEscape(const std::string& Path) {
    std::string Out;
    for (char C : Path) {
        if (C == ' ' || C == '#' || C == '\\')
            Out += '\\';
        if (C == '$')
            Out += '$';
        Out += C;
    }
    return Out;
}

void WriteFile(const std::string& Path, const std::string& Text) {
    std::ofstream F(Path, std::ios::binary | std::ios::trunc);
    F << Text;
    F.close();
    if (!F)
        throw std::runtime_error(Path + ": cannot be written");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: qvel_respack MANIFEST OUTPUT [DEPFILE]\n");
        return 2;
    }
    const std::string Manifest = argv[1];
    const std::string Output = argv[2];
    int LineNo = 0;
    try {
        const fs::path Base = fs::absolute(Manifest).parent_path();
        std::ifstream In(Manifest);
        if (!In)
            throw std::runtime_error("cannot be read");
        std::vector<plat::TResource> Resources;
        std::vector<std::string> Inputs{fs::absolute(Manifest).lexically_normal().string()};
        uint32_t NextImage = 1;
        std::string Line;
        while (std::getline(In, Line)) {
            ++LineNo;
            std::istringstream Fields(Line);
            std::string Type, Name, Path;
            Fields >> Type;
            if (Type.empty() || Type[0] == '#')
                continue;
            Fields >> Name >> std::ws;
            std::getline(Fields, Path);
            Path.erase(Path.find_last_not_of(" \t\r") + 1);
            if (Name.empty() || Path.empty())
                throw std::runtime_error("expected TYPE NAME PATH");
            const std::string Full = (Base / Path).lexically_normal().string();
            Inputs.push_back(Full);
            if (Type == "RCDATA")
                Resources.push_back({plat::RT_RCDATA, NameOf(Name), 0, ReadWhole(Full)});
            else if (Type == "ICON")
                AddIcon(Resources, NameOf(Name), Full, NextImage);
            else
                throw std::runtime_error("unknown resource type " + Type +
                                         " (RCDATA or ICON expected)");
        }
        LineNo = 0;
        const std::vector<uint8_t> Section = plat::EncodeResources(Resources);
        WriteFile(Output, std::string(Section.begin(), Section.end()));
        if (argc == 4) {
            std::string Deps = DepEscape(fs::absolute(Output).lexically_normal().string()) + ":";
            for (const std::string& P : Inputs)
                Deps += " \\\n  " + DepEscape(P);
            WriteFile(argv[3], Deps + "\n");
        }
    } catch (const std::exception& E) {
        std::error_code Ec;
        fs::remove(Output, Ec);
        if (LineNo > 0)
            std::fprintf(stderr, "qvel_respack: %s:%d: %s\n", Manifest.c_str(), LineNo, E.what());
        else
            std::fprintf(stderr, "qvel_respack: %s: %s\n", Manifest.c_str(), E.what());
        return 1;
    }
    return 0;
}
