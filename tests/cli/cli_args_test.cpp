// The command-line parser both programs use: what it accepts, and the words
// of each usage error.
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives the name, whether a value follows, and how often the option may be given. A row
// without a count allows it once, as the repeat cases below show.
constexpr cli::TOption Options[] = {
    {"--extract", true},
    {"--overwrite"},
    {"--passphrase-fd", true, 2},
};

cli::TArgs Parse(std::vector<const char*> Words) {
    Words.insert(Words.begin(), "prog");
    return cli::ParseArgs(static_cast<int>(Words.size()), Words.data(), Options);
}

std::string UsageMessage(const std::vector<const char*>& Words) {
    try {
        Parse(Words);
    } catch (const cli::EUsage& E) {
        return E.what();
    }
    // No expected message reads like this, so a command line that gets through by mistake fails
    // the comparison.
    return "accepted";
}

TEST(CliArgs, ValuesInBothFormsAndInOrder) {
    const cli::TArgs Args = Parse({"--extract=/srv/a b", "--passphrase-fd", "3", "--overwrite",
                                   "--passphrase-fd=4", "file", "--", "--overwrite"});
    EXPECT_EQ(Args.Value("--extract"), "/srv/a b");
    EXPECT_TRUE(Args.Has("--overwrite"));
    EXPECT_EQ(Args.Values("--passphrase-fd"), (std::vector<std::string>{"3", "4"}));
    // After "--" the second "--overwrite" is an operand, not a repeat of the option.
    EXPECT_EQ(Args.Operands(), (std::vector<std::string>{"file", "--overwrite"}));
    EXPECT_FALSE(Args.Empty());
    EXPECT_TRUE(Parse({}).Empty());
    EXPECT_EQ(Parse({"-"}).Operands(), (std::vector<std::string>{"-"}));
    // An option that needs a value takes the next word whatever it looks like, so --overwrite is
    // not set here.
    EXPECT_EQ(Parse({"--extract", "--overwrite"}).Value("--extract"), "--overwrite");
    // Nothing after "=" is an empty value, whereas a bare --extract at the end is an error.
    EXPECT_EQ(Parse({"--extract="}).Value("--extract"), "");
}

TEST(CliArgs, UsageErrorsNameTheOption) {
    // The message names the option without its "=" part, and its wording follows the limit: "more
    // than once" for one, "more than 2 times" for two.
    const struct {
        std::vector<const char*> Words;
        const char* Message;
    } Cases[] = {
        {{"--nope"}, "unknown option --nope"},
        {{"--nope=1"}, "unknown option --nope"},
        {{"-x"}, "unknown option -x"},
        {{"--extract"}, "--extract needs a value"},
        {{"--overwrite=yes"}, "--overwrite takes no value"},
        {{"--overwrite", "--overwrite"}, "--overwrite is given more than once"},
        {{"--extract", "a", "--extract", "b"}, "--extract is given more than once"},
        {{"--passphrase-fd", "3", "--passphrase-fd", "4", "--passphrase-fd", "5"},
         "--passphrase-fd is given more than 2 times"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(UsageMessage(C.Words), C.Message);
    }
}

TEST(CliArgs, CombinationRules) {
    const cli::TArgs Args = Parse({"--extract", "d", "--overwrite"});
    EXPECT_NO_THROW(Args.OnlyOneOf({"--extract", "--passphrase-fd"}));
    try {
        // The list starts with an option that was not given; the message must skip it and name the
        // two that were.
        Args.OnlyOneOf({"--passphrase-fd", "--extract", "--overwrite"});
        FAIL();
    } catch (const cli::EUsage& E) {
        EXPECT_STREQ(E.what(), "--extract and --overwrite cannot be used together");
    }
    // One option from the list is enough: --extract is there, --passphrase-fd is not.
    EXPECT_NO_THROW(Args.Needs("--overwrite", {"--passphrase-fd", "--extract"}));
    try {
        Parse({"--overwrite"}).Needs("--overwrite", {"--extract", "--passphrase-fd"});
        FAIL();
    } catch (const cli::EUsage& E) {
        EXPECT_STREQ(E.what(), "--overwrite goes only with --extract or --passphrase-fd");
    }
}

TEST(CliArgs, DescriptorNumbers) {
    EXPECT_EQ(cli::DescriptorArg("--passphrase-fd", "0"), 0);
    EXPECT_EQ(cli::DescriptorArg("--passphrase-fd", "17"), 17);
    // Digits only, from the first character to the last: empty text, a sign, a leading space and
    // trailing letters all fail. The last one is all digits but exceeds 2147483647, the largest
    // 32-bit int.
    for (const char* Bad : {"", "-1", "3x", " 3", "x", "99999999999"}) {
        try {
            cli::DescriptorArg("--passphrase-fd", Bad);
            // Records the failure and goes on, so the remaining texts are still tried.
            ADD_FAILURE() << Bad;
        } catch (const cli::EUsage& E) {
            EXPECT_EQ(std::string(E.what()),
                      std::string("--passphrase-fd needs a descriptor number, not \"") + Bad +
                          "\"");
        }
    }
}

TEST(CliArgs, ProgramNameAndVersion) {
    EXPECT_EQ(cli::ProgramName("/home/ann/photos.run", "qvel"), "photos.run");
    EXPECT_EQ(cli::ProgramName("photos.run", "qvel"), "photos.run");
    // The second argument is used only when the first is empty or null; otherwise the name is what
    // follows the last slash.
    EXPECT_EQ(cli::ProgramName("", "qvel"), "qvel");
    EXPECT_EQ(cli::ProgramName(nullptr, "qvel"), "qvel");
    EXPECT_EQ(cli::VersionText("quorvel"), "quorvel " QVEL_VERSION);
    // The shell's convention for a program ended by a signal: 128 plus the number, so SIGINT, 2,
    // gives 130.
    EXPECT_EQ(cli::StoppedBy(2), 130);
}

} // namespace
