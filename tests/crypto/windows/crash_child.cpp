// A program that crashes while it holds a secret, guarded as both programs
// are at start: it says "holding" on standard output, then raises an
// exception nothing handles.
#include "crypto/oru_secret.h"

#include <windows.h>

int main() {
    oru::KeepSecretsOffDisk();
    const oru::TSecretString Secret = "a passphrase held at the crash";
    DWORD Written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "holding\n", 8, &Written, nullptr);
    RaiseException(0xE0514C56, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return Secret.empty() ? 2 : 3;
}
