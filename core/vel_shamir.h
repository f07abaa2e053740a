// Shamir's secret sharing over GF(2^8), the AES field (x^8 + x^4 + x^3 + x + 1),
// byte by byte. Secret bytes only meet arithmetic whose time does not depend
// on them; the x values of the shares are public.
#pragma once

#include "crypto/oru_secret.h"

#include <cstdint>
#include <span>

namespace vel {

// The product in GF(2^8), in a time independent of both bytes.
uint8_t GfMul(uint8_t A, uint8_t B) noexcept;
// The inverse of a nonzero byte (0 for 0).
uint8_t GfInverse(uint8_t A) noexcept;

// Share X (1 to 255) of Secret: byte j is f_j(X) with f_j(x) = Secret[j] +
// a_1 x + ... + a_(k-1) x^(k-1), whose a_t is Coefficients[j * (k - 1) + t - 1].
oru::TSecretBytes ShareAt(std::span<const uint8_t> Secret, std::span<const uint8_t> Coefficients,
                          size_t Needed, uint8_t X);

// The value at At of the polynomials through the shares Ys[i] at Xs[i]
// (distinct x values, as many shares as the polynomials' degree + 1): the
// secret at 0, another person's share at their x.
oru::TSecretBytes Interpolate(std::span<const uint8_t> Xs,
                              std::span<const oru::TSecretBytes* const> Ys, uint8_t At);

} // namespace vel
