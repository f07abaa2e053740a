// Stands in for the unlock stub in the tests: a program with a ".qvelres"
// section that lists its own resources, one per line:
//   TYPE NAME-OR-#NUMBER LANG SIZE FNV-1a-64-HEX
// then "self MAINICON SIZE" from the running program's own lookup. With the
// argument "wait" it first waits for the end of its standard input, so a test
// can hold it running.
#include "platform/plat_res.h"
#include "tests/support/fnv1a.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        char C;
        while (::read(0, &C, 1) > 0) {
        }
    }
    try {
        for (const plat::TResource& R : plat::ReadResources("/proc/self/exe")) {
            const std::string Name = R.Name.Name.empty()
                                         ? std::string("#").append(std::to_string(R.Name.Id))
                                         : R.Name.Name;
            std::printf("%u %s %u %zu %016" PRIx64 "\n", R.Type, Name.c_str(), R.Lang,
                        R.Data.size(), qvel_test::Fnv1a(R.Data));
        }
        const auto Icon =
            plat::FindSelfResource(plat::RT_GROUP_ICON, plat::TResName::Named("MAINICON"));
        std::printf("self MAINICON %zu\n", Icon ? Icon->size() : size_t{0});
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
    return 0;
}
