// What the OpenSSL half of the provider adds: a locked program never reads the
// OpenSSL configuration of the machine it is opened on.
#include "crypto/oru_suites.h"

#include "tests/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using oru::TBytes;
using qtest::Pattern;

const TBytes K32 = Pattern(32, 1);
const TBytes N12 = Pattern(12, 2);
const TBytes Data = Pattern(64, 3);

// A configuration that leaves OpenSSL without ciphers. Each check runs in a fresh
// process (the threadsafe death-test style re-runs this program), so OpenSSL starts
// uninitialised there.
int SealUnderConfig(bool LoadConfigFirst) {
    char Path[] = "/tmp/qvel-openssl-XXXXXX";
    const int Fd = mkstemp(Path);
    if (Fd < 0)
        return 3;
    const char Config[] = "openssl_conf = qvel_init\n"
                          "[qvel_init]\nproviders = qvel_providers\n"
                          "[qvel_providers]\nnull = qvel_null\n"
                          "[qvel_null]\nactivate = 1\n";
    const bool Written = write(Fd, Config, sizeof(Config) - 1) == sizeof(Config) - 1;
    close(Fd);
    setenv("OPENSSL_CONF", Path, 1);
    if (LoadConfigFirst)
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    int Result = Written ? 0 : 3;
    try {
        oru::SuiteSeal("aes-256-gcm", Data, K32, N12, {});
    } catch (const oru::EOruCrypto& E) {
        std::fprintf(stderr, "%s\n", E.what());
        Result = 1;
    }
    unlink(Path);
    return Result;
}

TEST(NoConfigFile, TheMachinesOpensslConfigurationIsNotRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(SealUnderConfig(false)), testing::ExitedWithCode(0), "");
    // The same configuration, once read, does take the ciphers away.
    EXPECT_EXIT(std::exit(SealUnderConfig(true)), testing::ExitedWithCode(1),
                "algorithm AES is not available \\(-1073741275\\)");
}

} // namespace
