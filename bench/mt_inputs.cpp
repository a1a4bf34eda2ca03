// qxmtinputs: writes the inputs on which a threaded decoder can lose to one
// thread, made from a text file:
//   streams.qx9  1,000 streams of 16,000 bytes of the text each, one after
//                another (as `cat a.qx9 b.qx9 ...` or a piecewise
//                compressor makes them)
//   tiny.qx9     one stream of 100,001 blocks of 20 bytes (a flush after
//                every 20 bytes, as a logger flushing each line makes it)
//   copies.qx9   1,000 copies of one stream of 28,000 bytes of the text
//                (about 8 kB compressed), as `cat` of one file many times
// Usage: qxmtinputs TEXT OUTDIR
#include "qxpack.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Text bytes [from, from + n), the file read cyclically.
Bytes slice(const Bytes &text, size_t from, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = text[(from + i) % text.size()];
    return out;
}

bool compressFlushed(const Bytes &input, size_t every, Bytes &out) {
    QxStream s{};
    if (QX9_qxCompressInit(&s, 9, 0, 0) != QX_OK) return false;
    std::vector<char> buf(1 << 16);
    bool ok = true;
    auto call = [&](int action) {
        s.outPtr = buf.data();
        s.outAvail = static_cast<unsigned>(buf.size());
        const int rc = QX9_qxCompress(&s, action);
        out.insert(out.end(), buf.data(), s.outPtr);
        if (rc < 0) ok = false;
        return rc;
    };
    for (size_t pos = 0; ok && pos < input.size(); pos += every) {
        s.inPtr = const_cast<char *>(input.data() + pos);
        s.inAvail = static_cast<unsigned>(std::min(every, input.size() - pos));
        while (ok && s.inAvail > 0) call(QX_ACTION_RUN);
        while (ok && every < input.size() && call(QX_ACTION_FLUSH) == QX_FLUSH_PENDING) {
        }
    }
    while (ok && call(QX_ACTION_FINISH) == QX_FINISH_PENDING) {
    }
    QX9_qxCompressEnd(&s);
    return ok;
}

bool writeFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qxmtinputs TEXT OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) {
        std::fprintf(stderr, "qxmtinputs: %s is empty or unreadable\n", argv[1]);
        return 1;
    }
    const std::string dir = argv[2];
    Bytes streams;
    for (size_t i = 0; i < 1000; ++i) {
        if (!compressFlushed(slice(text, i * 16000, 16000), 16000, streams)) return 1;
    }
    Bytes tiny;
    if (!compressFlushed(slice(text, 0, 100001 * 20), 20, tiny)) return 1;
    Bytes one, copies;
    if (!compressFlushed(slice(text, 0, 28000), 28000, one)) return 1;
    for (size_t i = 0; i < 1000; ++i) copies.insert(copies.end(), one.begin(), one.end());
    if (!writeFile(dir + "/streams.qx9", streams) || !writeFile(dir + "/tiny.qx9", tiny) ||
        !writeFile(dir + "/copies.qx9", copies)) {
        return 1;
    }
    std::printf("%s/streams.qx9 %zu bytes, %s/tiny.qx9 %zu bytes, %s/copies.qx9 %zu bytes\n", dir.c_str(),
                streams.size(), dir.c_str(), tiny.size(), dir.c_str(), copies.size());
    return 0;
}
