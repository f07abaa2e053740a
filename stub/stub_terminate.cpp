// What the stub says when std::terminate runs (an exception nobody caught):
// the exception's own text, then an abort, as the C++ runtime's handler does,
// but without the exception's type name. The runtime's handler demangles that
// name, and its demangler is some 50 KB of every locked program; defining the
// handler here keeps the runtime's own out of the link.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    const std::exception_ptr Current = std::current_exception();
    if (!Current) {
        std::fputs("terminate called without an active exception\n", stderr);
        std::abort();
    }
    try {
        std::rethrow_exception(Current);
    } catch (const std::exception& E) {
        std::fputs("terminate called after throwing an exception: ", stderr);
        std::fputs(E.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("terminate called after throwing an exception\n", stderr);
    }
    std::abort();
}

} // namespace __gnu_cxx
