// The two ways of locking make the same programs: one locked by "quorvel
// --lock" opens in the unlock window's form, and one locked by the window's
// form opens with the locked program's --extract.
#include "tests/locker/form_fixture.h"
#include "tests/stub/fake_stub_screen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qvel_test::TextTree;

const std::string Pass1 = "north gate 1";
const std::string Pass2 = "south gate 2";

// Runs Argv as a script would: its own session (no terminal to ask on),
// standard input from /dev/null and Lines on descriptor 3. The exit status.
int RunWithLines(const std::vector<std::string>& Argv, const std::string& Lines) {
    int Pipe[2];
    // The lines go into the pipe before anything reads it, so they must fit the pipe's buffer, as
    // two short passphrases do. A short write counts as a failure; -1 cannot be mistaken for an
    // exit status, which is 0 to 255.
    if (pipe(Pipe) != 0 ||
        write(Pipe[1], Lines.data(), Lines.size()) != static_cast<ssize_t>(Lines.size())) {
        return -1;
    }
    // Closed before the fork, so the child holds no write end and meets end of file after the last
    // line instead of waiting.
    close(Pipe[1]);
    const pid_t Pid = fork();
    if (Pid == 0) {
        setsid();
        const int Null = open("/dev/null", O_RDONLY);
        dup2(Null, STDIN_FILENO);
        dup2(Pipe[0], 3);
        std::vector<char*> Args;
        for (const std::string& A : Argv) {
            Args.push_back(const_cast<char*>(A.c_str()));
        }
        Args.push_back(nullptr);
        execv(Args[0], Args.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the test process; 127 is the shell's status for a command that cannot run.
        _exit(127);
    }
    close(Pipe[0]);
    int Status = 0;
    waitpid(Pid, &Status, 0);
    // A death by signal becomes 128 plus its number, as in a shell: signal 9 gives 137, so a crash
    // never reads as 0.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

class LockCliTest : public qvel_test::TFormFixture {
protected:
    void SetUp() override {
        TFormFixture::SetUp();
        Data = Dir / "src/Data";
        WriteFile(Data + "/a.txt", "alpha");
        WriteFile(Data + "/sub/b.txt", std::string(70000, 'b'));
        std::filesystem::create_directories(Data + "/empty");
    }

    std::string Data;
};

TEST_F(LockCliTest, CommandLineProgramOpensInTheUnlockWindow) {
    const std::string Out = Dir / "cli.run";
    // Both options name descriptor 3, so the two passphrases are taken from it one after the
    // other. The output is given as "cli" and opened below as "cli.run".
    ASSERT_EQ(RunWithLines({QVEL_QUORVEL, "--lock", Data, "--output", Dir / "cli",
                            "--passphrase-fd", "3", "--passphrase-fd", "3"},
                           Pass1 + "\n" + Pass2 + "\n"),
              0);

    qvel_test::TFakeStubScreen Stub(Out);
    stub::TStubForm Window(Stub);
    ASSERT_TRUE(Window.Found());
    Window.EditChanged(Window.Find("FEdP1"), Pass1);
    Window.Click(Window.Find("FBtnUnlock1"));
    Window.EditChanged(Window.Find("FEdP2"), Pass2);
    Window.Click(Window.Find("FBtnUnlock2"));
    Window.EditChanged(Window.Find("FEdDest"), Dir / "opened");
    Window.Click(Window.DefaultButton());
    EXPECT_EQ(Window.Find("FStatus").Text, "Done. Files extracted to " + Dir / "opened");
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
}

TEST_F(LockCliTest, WindowProgramOpensWithExtract) {
    Validate(1, Pass1);
    Validate(2, Pass2);
    TypeSource(Data);
    Screen.SaveAnswers.push_back(Dir / "window");
    Form->EncryptClick(Form->btnEncrypt);
    // Stops here when the lock failed, since there would be no window.run to start.
    ASSERT_EQ(Screen.Messages.size(), 1U);
    ASSERT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation);

    EXPECT_EQ(RunWithLines({Dir / "window.run", "--passphrase-fd", "3", "--passphrase-fd", "3",
                            "--extract", Dir / "opened"},
                           Pass1 + "\n" + Pass2 + "\n"),
              0);
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
}

} // namespace
