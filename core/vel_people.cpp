/*
 * Locks a file to several people so that any sufficiently large group of them can open it. A
 * random secret is split into one share per person, and each share is stored in the header XORed
 * with that person's stretched passphrase. The file's key is an HMAC of the secret over the
 * encoded header. LockPeople uses up what DrawPeople drew; OpenPeople unmasks the shares of the
 * passphrases entered and tries groups of them until one key opens. Both clear the passphrases as
 * they stretch them.
 */
#include "core/vel_pipeline.h"
#include "core/vel_shamir.h"
#include "core/vel_workers.h"

#include "platform/plat_text.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace vel {

namespace {

// As long as DerivedKeyLen, so a stretched passphrase covers a share byte for byte.
constexpr size_t SecretLen = 32;
constexpr int32_t PersonSaltLen = 16;

// The person's x value: rows count from 1.
uint8_t RowX(size_t Row) {
    // Zero must not be handed out: the share at x = 0 is the secret itself.
    return static_cast<uint8_t>(Row + 1);
}

// Stretches the passphrase of each of Rows into Out (by position in Rows),
// wiping each passphrase once done; with cores to spare side by side.
std::vector<oru::TSecretBytes> StretchRows(TVelKeys& Keys, const std::vector<TBytes>& Salts,
                                           const std::vector<size_t>& Rows, uint32_t Iterations) {
    std::vector<oru::TSecretBytes> Out(Rows.size());
    std::atomic<size_t> Next{0};
    const int32_t Count = IterationsArg(Iterations);
    const auto Work = [&] {
        // The atomic counter gives each index to one thread, so Out and the passphrases need no
        // lock as long as Rows holds no row twice.
        for (size_t I = Next++; I < Rows.size(); I = Next++) {
            oru::TSecretString& Pass = Keys.People[Rows[I]];
            Out[I] = oru::SecretPbkdf2Sha256(Pass, Salts[Rows[I]], Count, DerivedKeyLen);
            Pass.Clear();
        }
    };
    // One less because the calling thread works too: 5 rows and 4 workers start 3 helpers. Rows
    // must not be empty, or the subtraction would wrap.
    const size_t Helpers =
        std::min(Rows.size(), static_cast<size_t>(std::max(WorkerCount(), 1))) - 1;
    // Declared after everything Work refers to, so it is destroyed first if something throws.
    TWorkerGroup Group;
    for (size_t I = 0; I < Helpers; ++I) {
        Group.Start(Work);
    }
    Work();
    Group.Join();
    return Out;
}

// The same call masks a share when locking and unmasks it when opening. From must be at least as
// long as To.
void XorInto(oru::TSecretBytes& To, std::span<const uint8_t> From) {
    for (size_t J = 0; J < To.size(); ++J) {
        To[J] ^= From[J];
    }
}

// Differences are gathered without an early exit, so the time taken does not show where the first
// one lies.
bool SameInConstantTime(const oru::TSecretBytes& A, const oru::TSecretBytes& B) {
    uint8_t Diff = A.size() == B.size() ? 0 : 1;
    for (size_t J = 0; J < std::min(A.size(), B.size()); ++J) {
        Diff |= static_cast<uint8_t>(A[J] ^ B[J]);
    }
    return Diff == 0;
}

std::vector<TBytes> HeaderSalts(const THeader& Header) {
    std::vector<TBytes> Salts;
    for (const TPersonRecord& P : Header.People) {
        Salts.push_back(P.Salt);
    }
    return Salts;
}

// Runs before any passphrase is cleared or the header touched, so a refused lock leaves both as
// they were.
void CheckLockPeople(const TVelKeys& Keys, const TPeopleDraws& Draws) {
    const size_t N = Keys.People.size();
    if (N < MinPeople || N > MaxPeople || Keys.Names.size() != N) {
        throw EVelError("A lock needs 2 to 9 people, each with a name");
    }
    if (Keys.Needed < 2 || Keys.Needed > N) {
        throw EVelError("The number of people needed must be from 2 to the number of people");
    }
    std::set<std::string> Seen;
    for (const std::string& Name : Keys.Names) {
        if (!IsPersonName(Name)) {
            throw EVelError("A name must be 1 to 64 bytes of text without control characters");
        }
        if (!Seen.insert(Name).second) {
            throw EVelError("Every person needs a name of their own");
        }
    }
    for (size_t I = 0; I < N; ++I) {
        if (Keys.People[I].empty()) {
            throw EVelError("Every person needs a passphrase");
        }
        for (size_t J = 0; J < I; ++J) {
            // With a shared passphrase, one person could fill two rows and count as two.
            if (Keys.People[I] == Keys.People[J]) {
                throw EVelError("The passphrases must all be different");
            }
        }
    }
    if (Draws.Secret.size() != SecretLen ||
        Draws.Coefficients.size() != SecretLen * (Keys.Needed - 1U) || Draws.Salts.size() != N) {
        throw EVelError("Internal error: people draws");
    }
}

} // namespace

bool IsPersonName(std::string_view Name) {
    if (Name.empty() || Name.size() > MaxPersonName || !plat::IsValidUtf8(Name)) {
        return false;
    }
    // Decoded first, because the controls from 0x80 to 0x9F take two bytes in UTF-8 and a byte
    // scan would confuse them with parts of other letters.
    return std::ranges::none_of(plat::DecodeUtf8(Name),
                                [](char32_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); });
}

// Needed must be at least 1, or the coefficient size wraps. LockPeople must be given the same two
// numbers, as its check compares the sizes.
TPeopleDraws DrawPeople(size_t Needed, size_t People) {
    TPeopleDraws Draws;
    Draws.Secret = oru::SecretRandomBytes(static_cast<int32_t>(SecretLen));
    Draws.Coefficients = oru::SecretRandomBytes(static_cast<int32_t>(SecretLen * (Needed - 1)));
    for (size_t I = 0; I < People; ++I) {
        Draws.Salts.push_back(oru::RandomBytes(PersonSaltLen));
    }
    return Draws;
}

oru::TSecretBytes LockPeople(TVelKeys& Keys, THeader& Header, TBytes& HeaderBytes,
                             TPeopleDraws& Draws) {
    CheckLockPeople(Keys, Draws);
    const size_t N = Keys.People.size();
    std::vector<size_t> Rows(N);
    for (size_t I = 0; I < N; ++I) {
        Rows[I] = I;
    }
    std::vector<oru::TSecretBytes> Stretched =
        StretchRows(Keys, Draws.Salts, Rows, Header.Iterations);
    // Every header field must be final before EncodeHeader: the key depends on those exact bytes,
    // and a later change would give another key on opening.
    Header.Mode = lmPeople;
    Header.Needed = Keys.Needed;
    Header.People.clear();
    for (size_t I = 0; I < N; ++I) {
        oru::TSecretBytes Share = ShareAt(Draws.Secret, Draws.Coefficients, Keys.Needed, RowX(I));
        XorInto(Share, Stretched[I]);
        oru::Wipe(Stretched[I]);
        Header.People.push_back(
            {Draws.Salts[I], TBytes(Share.begin(), Share.end()), Keys.Names[I]});
    }
    oru::Wipe(Draws.Coefficients);
    HeaderBytes = EncodeHeader(Header);
    oru::TSecretBytes Key = LabelledHmac(Draws.Secret, PeopleLabel, {}, HeaderBytes);
    oru::Wipe(Draws.Secret);
    return Key;
}

oru::TSecretBytes OpenPeople(TVelKeys& Keys, const THeader& Header, const TBytes& HeaderBytes,
                             const TVelKeyTrial& Opens) {
    const size_t N = Header.People.size();
    const size_t K = Header.Needed;
    if (Keys.People.size() > N) {
        throw EVelError("Internal error: more passphrases than people");
    }
    // Passphrases sit at their person's row, with blanks for those absent: {"", "x", "", "y"}
    // gives rows 1 and 3, whose x values are 2 and 4.
    std::vector<size_t> Entered;
    for (size_t I = 0; I < Keys.People.size(); ++I) {
        if (!Keys.People[I].empty()) {
            Entered.push_back(I);
        }
    }
    if (Entered.size() < K) {
        throw EVelError("This file needs the passphrases of " + std::to_string(K) + " of its " +
                        std::to_string(N) + " people");
    }
    // Each share once, from each passphrase stretched once.
    std::vector<oru::TSecretBytes> Shares =
        StretchRows(Keys, HeaderSalts(Header), Entered, Header.Iterations);
    for (size_t I = 0; I < Entered.size(); ++I) {
        // A wrong passphrase raises nothing here; it just yields a wrong share, which shows only
        // when a key fails to open.
        XorInto(Shares[I], Header.People[Entered[I]].Share);
    }
    // Positions in Entered of the subset tried, in lexicographic order: the
    // first K entered rows first.
    std::vector<size_t> Pick(K);
    for (size_t I = 0; I < K; ++I) {
        Pick[I] = I;
    }
    while (true) {
        CheckStop();
        std::vector<uint8_t> Xs;
        std::vector<const oru::TSecretBytes*> Ys;
        for (const size_t P : Pick) {
            Xs.push_back(RowX(Entered[P]));
            // Points into Shares, which must not be resized while Ys is in use.
            Ys.push_back(&Shares[P]);
        }
        oru::TSecretBytes Secret = Interpolate(Xs, Ys, 0);
        oru::TSecretBytes Key = LabelledHmac(Secret, PeopleLabel, {}, HeaderBytes);
        oru::Wipe(Secret);
        if (Opens(Key)) {
            // The group that opened fixes the polynomial, so every other entered share can be
            // checked against it. With rows 0 to 3 entered, 3 needed and row 1 wrong, {0,1,2} and
            // {0,1,3} fail, {0,2,3} opens, and row 1 is reported.
            for (size_t I = 0; I < Entered.size(); ++I) {
                if (std::ranges::find(Pick, I) != Pick.end()) {
                    continue;
                }
                const oru::TSecretBytes Expected = Interpolate(Xs, Ys, RowX(Entered[I]));
                if (!SameInConstantTime(Expected, Shares[I]) && Keys.WrongPerson) {
                    Keys.WrongPerson(Entered[I]);
                }
            }
            return Key;
        }
        // The next subset: the rightmost position that can still move moves
        // on, and those after it follow it.
        size_t At = K;
        // Position At - 1 is at its limit when only enough entries remain for those after it. With
        // 4 entered and 2 needed, {0,3} steps back to the first position and becomes {1,2}; after
        // {2,3} At reaches 0 and the search ends.
        while (At > 0 && Pick[At - 1] == Entered.size() - K + At - 1) {
            --At;
        }
        if (At == 0) {
            break;
        }
        ++Pick[At - 1];
        for (size_t I = At; I < K; ++I) {
            Pick[I] = Pick[I - 1] + 1;
        }
    }
    throw EVelWrongKey("Wrong passphrases or keyfile (or the file was altered)");
}

} // namespace vel
