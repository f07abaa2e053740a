// zlib at the payload's settings (level 6, window bits 15, memory level 8,
// default strategy) between stdin and stdout, in 64 KiB blocks like the
// pipelines: "bench_zpipe -c" deflates, "bench_zpipe -d" inflates. What it
// reaches is the most a single-threaded lock or unlock can reach.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t BlockSize = 65536;

bool WriteAll(const unsigned char* Data, size_t Count) {
    while (Count > 0) {
        ssize_t N = write(STDOUT_FILENO, Data, Count);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        Data += N;
        Count -= static_cast<size_t>(N);
    }
    return true;
}

ssize_t ReadSome(unsigned char* Data, size_t Count) {
    for (;;) {
        ssize_t N = read(STDIN_FILENO, Data, Count);
        if (N >= 0 || errno != EINTR)
            return N;
    }
}

// Runs Step over every block of stdin and then with Flush until the stream ends.
template <typename TStep>
int Pump(z_stream& Z, TStep Step, int EndCode) {
    std::vector<unsigned char> In(BlockSize), Out(BlockSize);
    bool AtEnd = false;
    int Rc = Z_OK;
    while (Rc != EndCode) {
        if (Z.avail_in == 0 && !AtEnd) {
            ssize_t N = ReadSome(In.data(), In.size());
            if (N < 0) {
                std::perror("bench_zpipe: read");
                return 1;
            }
            AtEnd = N == 0;
            Z.next_in = In.data();
            Z.avail_in = static_cast<uInt>(N);
        }
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        Rc = Step(AtEnd ? Z_FINISH : Z_NO_FLUSH);
        if (Rc != Z_OK && Rc != Z_BUF_ERROR && Rc != EndCode) {
            std::fprintf(stderr, "bench_zpipe: zlib error %d\n", Rc);
            return 1;
        }
        if (!WriteAll(Out.data(), Out.size() - Z.avail_out)) {
            std::perror("bench_zpipe: write");
            return 1;
        }
        if (Rc == Z_BUF_ERROR && AtEnd && Z.avail_in == 0 && Z.avail_out != 0) {
            std::fprintf(stderr, "bench_zpipe: the input ended inside the stream\n");
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "-c") != 0 && std::strcmp(argv[1], "-d") != 0)) {
        std::fprintf(stderr, "usage: bench_zpipe -c|-d <in >out\n");
        return 2;
    }
    z_stream Z{};
    if (argv[1][1] == 'c') {
        if (deflateInit2(&Z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return 1;
        int Rc = Pump(
            Z, [&](int Flush) { return deflate(&Z, Flush); }, Z_STREAM_END);
        deflateEnd(&Z);
        return Rc;
    }
    if (inflateInit2(&Z, 15) != Z_OK)
        return 1;
    int Rc = Pump(
        Z, [&](int) { return inflate(&Z, Z_NO_FLUSH); }, Z_STREAM_END);
    inflateEnd(&Z);
    return Rc;
}
