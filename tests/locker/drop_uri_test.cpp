// Files dropped on the locker arrive as a text/uri-list; files handed to it by
// its launcher arrive as arguments.
#include "platform/plat_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(FilesFromUriList, Table) {
    using TList = std::vector<std::string>;
    // A bad entry costs only itself: the web address and the foreign host are dropped while the
    // file after them is kept. The query and fragment are cut off before the escapes are decoded,
    // so in "a%3Fb?query" the escaped question mark stays in the name and the bare one ends it. An
    // encoded zero byte, a wrong hex digit and a cut-off escape each reject their entry.
    const std::pair<std::string, TList> Cases[] = {
        {"file:///home/u/My%20Photos\r\nfile:///tmp/b.txt\r\n",
         {"/home/u/My Photos", "/tmp/b.txt"}},
        {"# from the file manager\r\nfile://localhost/srv/x\r\n", {"/srv/x"}},
        {"file:/short/form", {"/short/form"}},
        {"FILE:///upper/scheme", {"/upper/scheme"}},
        {"file:///home/u/Folder/", {"/home/u/Folder/"}},
        {"file:///caf%C3%A9/%e2%82%ac", {"/caf\xC3\xA9/\xE2\x82\xAC"}},
        {"file:///a%3Fb?query#frag", {"/a?b"}},
        {"https://example.com/a\r\nfile://elsewhere/x\r\nfile:///kept", {"/kept"}},
        {"file:///cut%00here\r\nfile:///bad%G1\r\nfile:///end%2", {}},
        {"file:relative/path\r\nfile://", {}},
        {"", {}},
    };
    for (const auto& [List, Files] : Cases) {
        EXPECT_EQ(plat::FilesFromUriList(List), Files) << List;
    }
}

TEST(FilesFromArgs, AbsoluteInOrderWithoutTheProgramOrEmptyArguments) {
    const std::string Here = std::filesystem::current_path().string();
    // Relative names get the current folder put in front and nothing more: "../up/x" keeps its
    // dots, and "/tmp/b/" its closing slash.
    const char* Argv[] = {"quorvel", "/home/u/My Photos", "", "notes.txt", "../up/x", "/tmp/b/"};
    EXPECT_EQ(plat::FilesFromArgs(6, Argv),
              (std::vector<std::string>{"/home/u/My Photos", Here + "/notes.txt", Here + "/../up/x",
                                        "/tmp/b/"}));
    EXPECT_TRUE(plat::FilesFromArgs(1, Argv).empty());
}

} // namespace
