#include "core/vel_pipeline.h"
#include "core/vel_workers.h"

#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

namespace vel {

namespace {

constexpr const char* KeyFileExists = "That keyfile already exists - choose a new name";
constexpr const char* NotAKeyFile = "That does not look like a qvel keyfile";

// Each passphrase is wiped as soon as its stretching is done: a crash in the
// rest of the run finds it nowhere.
oru::TSecretBytes DeriveFromPassphrases(TVelKeys& Keys, const THeader& Header,
                                        const TBytes& HeaderBytes) {
    oru::TSecretBytes K1;
    oru::TSecretBytes K2;
    const int32_t Iterations = IterationsArg(Header.Iterations);
    const auto Stretch = [&](oru::TSecretString& Pass, const TBytes& Salt, oru::TSecretBytes& K) {
        K = oru::SecretPbkdf2Sha256(Pass, Salt, Iterations, DerivedKeyLen);
        Pass.Clear();
    };
    if (WorkerCount() > 1) {
        // The two stretchings are independent: side by side they take the time
        // of one. A failure of either reaches the caller, K1's first.
        TWorkerGroup Second;
        Second.Start([&] { Stretch(Keys.Pass2, Header.Salt2, K2); });
        Stretch(Keys.Pass1, Header.Salt1, K1);
        Second.Join();
    } else {
        Stretch(Keys.Pass1, Header.Salt1, K1);
        Stretch(Keys.Pass2, Header.Salt2, K2);
    }
    return LabelledHmac(K1, MasterLabel, K2, HeaderBytes);
}

oru::TSecretBytes DeriveFromKeyFile(TVelKeys& Keys, const TBytes& HeaderBytes) {
    if (Keys.KeyFile.size() < KeyFileMin) {
        throw EVelError("The keyfile is too short");
    }
    oru::TSecretBytes Key = LabelledHmac(Keys.KeyFile, KeyFileLabel, {}, HeaderBytes);
    oru::Wipe(Keys.KeyFile);
    return Key;
}

} // namespace

int32_t IterationsArg(uint32_t Iterations) {
    return Iterations > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? 0
               : static_cast<int32_t>(Iterations);
}

void AppendBytes(oru::TSecretBytes& To, oru::TKeyView From) {
    To.insert(To.end(), From.begin(), From.end());
}

oru::TSecretBytes LabelledHmac(oru::TKeyView Key, std::string_view Label, oru::TKeyView Middle,
                               const TBytes& HeaderBytes) {
    oru::TSecretBytes Input;
    // Sized up front, so that the array never moves.
    Input.reserve(Label.size() + Middle.size() + HeaderBytes.size());
    AppendBytes(Input, AsciiBytes(Label));
    AppendBytes(Input, Middle);
    AppendBytes(Input, HeaderBytes);
    return oru::SecretHmacSha256(Key, Input);
}

TBytes AsciiBytes(std::string_view Text) {
    TBytes Out;
    for (const char32_t C : plat::DecodeUtf8(Text)) {
        Out.push_back(C < 0x80 ? static_cast<uint8_t>(C) : static_cast<uint8_t>('?'));
    }
    return Out;
}

oru::TSecretBytes DeriveKey(TVelKeys Keys, const THeader& Header, const TBytes& HeaderBytes) {
    switch (Keys.Mode) {
    case lmPassphrases:
        return DeriveFromPassphrases(Keys, Header, HeaderBytes);
    case lmKeyFile:
        return DeriveFromKeyFile(Keys, HeaderBytes);
    case lmPeople:
        break;
    }
    throw EVelError("Internal error: unknown key mode");
}

void CreateKeyFile(const std::string& FileName) {
    // Links not followed: a dangling link is a taken name too, never a way to
    // create its target.
    if (plat::StatPath(FileName, false).Exists) {
        throw EVelError(KeyFileExists);
    }
    const oru::TSecretBytes Bytes = oru::SecretRandomBytes(static_cast<int32_t>(KeyFileNewSize));
    std::optional<plat::TFileStream> File;
    try {
        // Exclusive, so a file that appeared since the check is never truncated.
        File.emplace(FileName, plat::TFileMode::fmCreateExclusive, 0600);
    } catch (const plat::EFileError& E) {
        if (E.Errno() == EEXIST) {
            throw EVelError(KeyFileExists);
        }
        throw;
    }
    try {
        File->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        // The locked data is lost with its only key: make it reach the disk.
        File->Sync();
        File->Close();
    } catch (...) {
        // The file is ours (created exclusively); a cut-short key file must not
        // be mistaken for a good one later.
        File.reset();
        plat::RemoveFile(FileName);
        throw;
    }
}

std::string KeyFilePathProblem(const std::string& FileName) {
    const plat::TPathStat St = plat::StatPath(FileName, true);
    if (!St.Exists) {
        return "No such file: " + plat::ShownPath(FileName);
    }
    switch (St.Kind) {
    case plat::TDirKind::dkFile:
        return "";
    case plat::TDirKind::dkDirectory:
        return "That is a folder, not a keyfile: " + plat::ShownPath(FileName);
    case plat::TDirKind::dkLink:
    case plat::TDirKind::dkOther:
        break;
    }
    switch (St.Special) {
    case plat::TSpecialKind::skFifo:
        return "That is a pipe, not a keyfile: " + plat::ShownPath(FileName);
    case plat::TSpecialKind::skDevice:
        return "That is a device, not a keyfile: " + plat::ShownPath(FileName);
    case plat::TSpecialKind::skSocket:
        return "That is a socket, not a keyfile: " + plat::ShownPath(FileName);
    case plat::TSpecialKind::skNone:
        break;
    }
    return "That is not a file, not a keyfile: " + plat::ShownPath(FileName);
}

oru::TSecretBytes LoadKeyFile(const std::string& FileName) {
    if (const std::string Problem = KeyFilePathProblem(FileName); !Problem.empty()) {
        throw EVelError(Problem);
    }
    // A FIFO picked by mistake is refused instead of waited on.
    plat::TRegularOpen Why = plat::TRegularOpen::roOpened;
    const std::unique_ptr<plat::TFileStream> Opened = plat::OpenRegularFile(FileName, true, Why);
    if (!Opened) {
        throw EVelError(NotAKeyFile);
    }
    plat::TFileStream& File = *Opened;
    const int64_t Size = File.Size();
    if (Size < static_cast<int64_t>(KeyFileMin) || Size > static_cast<int64_t>(KeyFileMax)) {
        throw EVelError(NotAKeyFile);
    }
    oru::TSecretBytes Data(static_cast<size_t>(Size));
    File.ReadBuffer(Data.data(), static_cast<int32_t>(Size));
    File.Close();
    return Data;
}

} // namespace vel
