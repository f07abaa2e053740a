/*
 * Shamir's secret sharing over the field of 256 elements, where adding and subtracting are both
 * XOR. Each secret byte is the constant term of its own polynomial; ShareAt evaluates these at one
 * x, and Interpolate finds their value at any x from enough shares, with x = 0 giving the secret.
 */
#include "core/vel_shamir.h"

#include <stdexcept>

namespace vel {

uint8_t GfMul(uint8_t A, uint8_t B) noexcept {
    uint8_t Product = 0;
    for (int Bit = 0; Bit < 8; ++Bit) {
        // Masks instead of branches: every step does the same work.
        Product ^= static_cast<uint8_t>(-(B & 1U)) & A;
        // All ones when the top bit is about to be shifted out, which the next line folds back in:
        // 0x80 times 2 gives 0x1B.
        const auto Carry = static_cast<uint8_t>(-(A >> 7U));
        A = static_cast<uint8_t>((A << 1U) ^ (Carry & 0x1BU));
        B = static_cast<uint8_t>(B >> 1U);
    }
    return Product;
}

// Zero has no inverse and comes back as zero.
uint8_t GfInverse(uint8_t A) noexcept {
    // A^254, since A^255 = 1 for every nonzero A.
    uint8_t Result = 1;
    uint8_t Power = A;
    for (int Exponent = 254; Exponent != 0; Exponent >>= 1) {
        if ((Exponent & 1) != 0) {
            Result = GfMul(Result, Power);
        }
        Power = GfMul(Power, Power);
    }
    return Result;
}

oru::TSecretBytes ShareAt(std::span<const uint8_t> Secret, std::span<const uint8_t> Coefficients,
                          size_t Needed, uint8_t X) {
    // Wraps when Needed is 0, but the check below throws before Degree is used.
    const size_t Degree = Needed - 1;
    if (Needed < 1 || Coefficients.size() != Secret.size() * Degree) {
        throw std::invalid_argument("Internal error: share coefficients");
    }
    oru::TSecretBytes Share(Secret.size());
    for (size_t J = 0; J < Secret.size(); ++J) {
        // Horner's rule from the highest coefficient down to the secret byte.
        uint8_t Y = 0;
        for (size_t T = Degree; T >= 1; --T) {
            // A byte's coefficients lie together, lowest power first: with 3 needed, secret byte 1
            // uses index 2 for x and index 3 for x squared.
            Y = static_cast<uint8_t>(GfMul(Y, X) ^ Coefficients[J * Degree + T - 1]);
        }
        Share[J] = static_cast<uint8_t>(GfMul(Y, X) ^ Secret[J]);
    }
    return Share;
}

// The x values must be distinct: a repeated one makes a difference of zero, and the result is
// wrong without an error.
oru::TSecretBytes Interpolate(std::span<const uint8_t> Xs,
                              std::span<const oru::TSecretBytes* const> Ys, uint8_t At) {
    if (Xs.empty() || Xs.size() != Ys.size()) {
        throw std::invalid_argument("Internal error: interpolation points");
    }
    const size_t Len = Ys[0]->size();
    oru::TSecretBytes Out(Len, 0);
    for (size_t I = 0; I < Xs.size(); ++I) {
        // The Lagrange basis at At, from the public x values alone.
        uint8_t Basis = 1;
        for (size_t M = 0; M < Xs.size(); ++M) {
            if (M != I) {
                Basis = GfMul(Basis, GfMul(static_cast<uint8_t>(At ^ Xs[M]),
                                           GfInverse(static_cast<uint8_t>(Xs[I] ^ Xs[M]))));
            }
        }
        const oru::TSecretBytes& Y = *Ys[I];
        if (Y.size() != Len) {
            throw std::invalid_argument("Internal error: share lengths");
        }
        for (size_t J = 0; J < Len; ++J) {
            Out[J] ^= GfMul(Basis, Y[J]);
        }
    }
    return Out;
}

} // namespace vel
