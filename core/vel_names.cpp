/*
 * Decides which names may go into a locked file, and tidies source paths. SafeRelativePath tests
 * the text as a whole, then each piece between slashes, and repairs nothing: a name comes back
 * unchanged or not at all. CheckStorableNames puts a whole listing through that same test. The
 * rules for pieces follow Windows, on every system.
 */
#include "core/vel_pipeline.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"

#include <array>

namespace vel {

namespace {

constexpr size_t MaxNameUnits = 4000;

bool IsForbiddenChar(unsigned char C) {
    // "/" is left out because it separates pieces; a backslash is refused, since Windows would
    // read it as a separator too.
    static constexpr std::string_view Forbidden = "\"*:<>?\\|";
    return C < 0x20 || Forbidden.find(static_cast<char>(C)) != std::string_view::npos;
}

bool IsTrimmed(char C) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // be trimmed as well.
    return static_cast<unsigned char>(C) <= 0x20;
}

bool IsSafeComponent(std::string_view Piece) {
    // An empty piece comes from "a//b" or a trailing slash, and ".." would climb out of the target
    // folder.
    if (Piece.empty() || Piece == "." || Piece == "..") {
        return false;
    }
    // Windows drops trailing dots and spaces, so "a." would land on "a".
    if (Piece.back() == '.' || Piece.back() == ' ') {
        return false;
    }
    return !IsReservedDeviceName(Piece);
}

} // namespace

std::optional<std::string> SafeRelativePath(const std::string& Name) {
    // Not text at all: no rule below could be trusted to read it.
    if (!plat::IsValidUtf8(Name)) {
        return std::nullopt;
    }
    if (Name.empty() || plat::Utf16Length(Name) > MaxNameUnits) {
        return std::nullopt;
    }
    if (Name.front() == '/' || Name.front() == '\\') {
        return std::nullopt;
    }
    // Every forbidden character is ASCII, and in UTF-8 an ASCII byte is always
    // that character, so a byte scan is exact.
    for (const char C : Name) {
        if (IsForbiddenChar(static_cast<unsigned char>(C))) {
            return std::nullopt;
        }
    }
    std::string RelPath;
    size_t Start = 0;
    while (true) {
        const size_t Slash = Name.find('/', Start);
        const std::string_view Piece = std::string_view(Name).substr(
            Start, Slash == std::string::npos ? Slash : Slash - Start);
        if (!IsSafeComponent(Piece)) {
            return std::nullopt;
        }
        if (!RelPath.empty()) {
            RelPath += '/';
        }
        RelPath += Piece;
        if (Slash == std::string::npos) {
            break;
        }
        Start = Slash + 1;
    }
    return RelPath;
}

bool IsReservedDeviceName(std::string_view Component) {
    // Windows ignores an extension after a device name, so only the text before the first dot
    // counts: "con .txt" gives "con ", is trimmed and matches CON.
    std::string_view Stem = Component.substr(0, Component.find('.'));
    while (!Stem.empty() && IsTrimmed(Stem.front())) {
        Stem.remove_prefix(1);
    }
    while (!Stem.empty() && IsTrimmed(Stem.back())) {
        Stem.remove_suffix(1);
    }
    const std::string Upper = plat::UpperAscii(Stem);
    static constexpr std::array<std::string_view, 6> Devices = {"CON", "PRN",    "AUX",
                                                                "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view D : Devices) {
        if (Upper == D) {
            return true;
        }
    }
    // Exactly one digit may follow, so "com1.log" is reserved and "COM10" is not.
    if (Upper.size() == 4 && (Upper.starts_with("COM") || Upper.starts_with("LPT"))) {
        return Upper[3] >= '0' && Upper[3] <= '9';
    }
    return false;
}

std::string NormalSourcePath(const std::string& Path) {
    std::error_code Ec;
    std::string P = plat::AbsolutePath(Path, Ec);
    if (Ec) {
        return Path;
    }
    // A root keeps its "/": "C:" alone would name a folder on that drive.
    while (P.size() > 1 && P.back() == '/' && !plat::IsRootPath(P)) {
        P.pop_back();
    }
    return P;
}

std::string LastComponent(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

void CheckStorableNames(const std::vector<TSrcEntry>& List) {
    for (const TSrcEntry& E : List) {
        // Two separate limits: this one counts bytes, the one in SafeRelativePath UTF-16 units.
        if (E.Rel.size() > MaxEntryName || !SafeRelativePath(E.Rel)) {
            throw EVelError("This name cannot be stored in a locked file: " +
                            plat::DisplayText(plat::ShownPath(E.Full)));
        }
    }
}

} // namespace vel
