/*
 * consumer.c - a program that uses an installed qxpack the way an outside
 * project would: only the installed header and library.  It round-trips a
 * buffer through the one-shot calls and checks the result; the exit status
 * tells scripts/test-install.sh whether the installed package works.
 */
#include <qxpack.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    static char text[20000], packed[30000], back[20000];
    unsigned packed_size = sizeof packed, back_size = sizeof back;
    int r, i;
    for (i = 0; i < (int)sizeof text; i++) text[i] = (char)("qxpack consumer "[i % 16] + i / 997);

    r = QX9_qxBuffToBuffCompress(packed, &packed_size, text, sizeof text, 9, 0, 0);
    if (r != QX_OK) {
        printf("compress failed: %d\n", r);
        return 1;
    }
    r = QX9_qxBuffToBuffDecompress(back, &back_size, packed, packed_size, 0, 0);
    if (r != QX_OK || back_size != sizeof text || memcmp(text, back, sizeof text) != 0) {
        printf("round trip failed: %d\n", r);
        return 1;
    }
    printf("qxpack %s: %u bytes -> %u bytes and back\n", QX9_qxlibVersion(),
           (unsigned)sizeof text, packed_size);
    return 0;
}
