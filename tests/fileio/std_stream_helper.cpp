// std_stream_helper - a small program that the simple-file tests run as a
// child process to reach standard input and output through QX9_qxopen with
// a null or empty file name.
//
//   std_stream_helper compress <null|empty> <input file>
//       compresses the file's bytes to standard output, closes the handle,
//       checks that standard output is still open and then writes the
//       marker "<END>" after the compressed stream.
//   std_stream_helper decompress <null|empty>
//       decompresses standard input to standard output, closes the handle
//       and checks that standard input is still open.
//
// Exit status: 0 success, 2 a standard stream was closed, 3 a library
// call failed, 4 bad usage.
#include "qxpack.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>

namespace {

bool descriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int compress(const char *name, const char *inputPath) {
    FILE *in = std::fopen(inputPath, "rb");
    if (in == nullptr) return 4;
    std::vector<char> data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(in);

    QxFile *q = QX9_qxopen(name, "w");
    if (q == nullptr) return 3;
    if (QX9_qxwrite(q, data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size()))
        return 3;
    QX9_qxclose(q);
    if (!descriptorOpen(1)) return 2;
    if (std::fwrite("<END>", 1, 5, stdout) != 5 || std::fflush(stdout) != 0) return 2;
    return 0;
}

int decompress(const char *name) {
    QxFile *q = QX9_qxopen(name, "r");
    if (q == nullptr) return 3;
    char buf[3000];
    int n;
    while ((n = QX9_qxread(q, buf, sizeof buf)) > 0) std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
    int code = 1;
    QX9_qxerror(q, &code);
    QX9_qxclose(q);
    if (n < 0 || code != QX_OK) return 3;
    if (!descriptorOpen(0)) return 2;
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 4;
    const char *name = std::strcmp(argv[2], "null") == 0 ? nullptr : "";
    if (std::strcmp(argv[1], "compress") == 0 && argc == 4) return compress(name, argv[3]);
    if (std::strcmp(argv[1], "decompress") == 0) return decompress(name);
    return 4;
}
