/*
 * Turns a URI list or a program's arguments into file paths. FilesFromUriList cuts the text into
 * lines and hands each to LocalPathOf, which decodes the escapes through HexValue; a line that
 * gives no path is dropped and the rest still count. FilesFromArgs works apart from these, and
 * neither checks that a file exists.
 */
#include "platform/plat_shell.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>

namespace plat {

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') {
        return C - '0';
    }
    if (C >= 'a' && C <= 'f') {
        return C - 'a' + 10;
    }
    if (C >= 'A' && C <= 'F') {
        return C - 'A' + 10;
    }
    return -1;
}

// The path of one "file:" URI, or nothing when it names no local file.
std::optional<std::string> LocalPathOf(const std::string& Uri) {
    constexpr std::string_view Scheme = "file:";
    if (Uri.size() < Scheme.size() ||
        !std::equal(Scheme.begin(), Scheme.end(), Uri.begin(), [](char A, char B) {
            return A == std::tolower(static_cast<unsigned char>(B));
        })) {
        return std::nullopt;
    }
    std::string_view Rest = std::string_view(Uri).substr(Scheme.size());
    if (Rest.starts_with("//")) {
        Rest.remove_prefix(2);
        const size_t Slash = Rest.find('/');
        if (Slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view Host = Rest.substr(0, Slash);
        if (!Host.empty() && Host != "localhost") {
            return std::nullopt;
        }
        Rest.remove_prefix(Slash);
    }
    if (!Rest.starts_with("/")) {
        return std::nullopt;
    }
    std::string Path;
    for (size_t I = 0; I < Rest.size(); ++I) {
        if (Rest[I] == '?' || Rest[I] == '#') {
            break;
        }
        if (Rest[I] != '%') {
            Path += Rest[I];
            continue;
        }
        // Both digits must lie inside Rest: "%41" at the very end passes, "%4" does not. Lo is
        // read only once Hi is valid, so it needs no bounds check.
        const int Hi = I + 2 < Rest.size() ? HexValue(Rest[I + 1]) : -1;
        const int Lo = Hi >= 0 ? HexValue(Rest[I + 2]) : -1;
        // "%00" is refused too, since a NUL would end the path early wherever it is read as a C
        // string.
        if (Lo < 0 || (Hi == 0 && Lo == 0)) {
            return std::nullopt;
        }
        // One escape gives one byte: "%C3" is 12 * 16 + 3 = 195, so a UTF-8 letter is built up
        // over several rounds.
        Path += static_cast<char>(Hi * 16 + Lo);
        I += 2;
    }
    return Path;
}

} // namespace

std::vector<std::string> FilesFromUriList(const std::string& UriList) {
    std::vector<std::string> Files;
    size_t Start = 0;
    while (Start < UriList.size()) {
        size_t End = UriList.find('\n', Start);
        if (End == std::string::npos) {
            End = UriList.size();
        }
        std::string Line = UriList.substr(Start, End - Start);
        Start = End + 1;
        // Lines of a URI list end in CR LF, and the split at LF leaves the CR behind.
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
            Line.pop_back();
        }
        if (Line.empty() || Line.front() == '#') {
            continue;
        }
        if (std::optional<std::string> Path = LocalPathOf(Line)) {
            Files.push_back(std::move(*Path));
        }
    }
    return Files;
}

std::vector<std::string> FilesFromArgs(int Argc, const char* const* Argv) {
    std::vector<std::string> Files;
    // Argv[0] is the program's own name.
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg.empty()) {
            continue;
        }
        // Without a current folder the name stays as given; opening it then
        // reports what is wrong.
        std::error_code Ec;
        const std::filesystem::path Abs = std::filesystem::absolute(Arg, Ec);
        Files.push_back(Ec ? Arg : Abs.string());
    }
    return Files;
}

} // namespace plat
