/*
 * consumer_mt.c - a program that uses the installed multi-threaded engine
 * the way an outside project would: the installed headers and libraries
 * only.  It compresses a few blocks of data on three threads through the
 * streaming calls, in small pieces, checks that the stream is byte for byte
 * the one-shot single-threaded result, and decompresses it again.  It calls
 * functions of both headers (qxpack.h: the one-shot calls and the version
 * text), so linking it through the engine alone shows that the engine
 * brings the library along.
 */
#include <qxpack_mt.h>

#include <stdio.h>
#include <string.h>

#define TEXT_SIZE 350000

int main(void) {
    static char text[TEXT_SIZE], single[TEXT_SIZE + 4096], parallel[TEXT_SIZE + 4096], back[TEXT_SIZE];
    unsigned single_size = sizeof single, back_size = sizeof back, offered = 0;
    QxStream s;
    int r, i;
    unsigned x = 12345u;
    for (i = 0; i < TEXT_SIZE; i++) {
        x = x * 1103515245u + 12345u;
        text[i] = (char)("qxpack engine consumer "[(x >> 16) % 23]);
    }
    r = QX9_qxBuffToBuffCompress(single, &single_size, text, TEXT_SIZE, 1, 0, 0);
    if (r != QX_OK) {
        printf("single-threaded compress failed: %d\n", r);
        return 1;
    }

    memset(&s, 0, sizeof s);
    r = QX9_qxMtCompressInit(&s, 1, 0, 0, 3);
    if (r != QX_OK) {
        printf("parallel init failed: %d\n", r);
        return 1;
    }
    s.outPtr = parallel;
    s.outAvail = sizeof parallel;
    while (offered < TEXT_SIZE) {
        unsigned n = TEXT_SIZE - offered < 7000 ? TEXT_SIZE - offered : 7000;
        s.inPtr = text + offered;
        s.inAvail = n;
        offered += n;
        while (s.inAvail > 0) {
            r = QX9_qxMtCompress(&s, QX_ACTION_RUN);
            if (r != QX_RUN_ACCEPTED) {
                printf("parallel run failed: %d\n", r);
                return 1;
            }
        }
    }
    do r = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
    while (r == QX_FINISH_PENDING);
    if (r != QX_STREAM_COMPLETE || s.outTotalLo != single_size ||
        memcmp(parallel, single, single_size) != 0) {
        printf("parallel stream differs: status %d, %u bytes against %u\n", r, s.outTotalLo, single_size);
        return 1;
    }
    QX9_qxMtCompressEnd(&s);

    r = QX9_qxBuffToBuffDecompress(back, &back_size, parallel, single_size, 0, 0);
    if (r != QX_OK || back_size != TEXT_SIZE || memcmp(text, back, TEXT_SIZE) != 0) {
        printf("round trip failed: %d\n", r);
        return 1;
    }
    printf("qxpack_mt %s on %d threads: %u bytes -> %u bytes (as single-threaded) and back\n",
           QX9_qxlibVersion(), QX9_qxMtThreadCount(3), (unsigned)TEXT_SIZE, single_size);
    return 0;
}
