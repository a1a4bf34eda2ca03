/*
 * dll_load.c - loads LIBQX9.dll at run time, the way programs of other
 * toolchains bind to it, and checks under the Windows loader (Wine here)
 * that the module is found by its name, that every ordinal 1..24 resolves
 * to the same function as the name at that position of the ASCII-sorted
 * list, that no ordinal 25 exists, and that a function reached by ordinal
 * works.  The export table itself is also read from the file by
 * check_dll.cmake; this test shows what the loader makes of it.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static const char *const kNames[24] = {
    "QX9_qxBuffToBuffCompress", "QX9_qxBuffToBuffDecompress", "QX9_qxCompress",
    "QX9_qxCompressEnd",        "QX9_qxCompressInit",         "QX9_qxDecompress",
    "QX9_qxDecompressEnd",      "QX9_qxDecompressInit",       "QX9_qxRead",
    "QX9_qxReadClose",          "QX9_qxReadGetUnused",        "QX9_qxReadOpen",
    "QX9_qxWrite",              "QX9_qxWriteClose",           "QX9_qxWriteClose64",
    "QX9_qxWriteOpen",          "QX9_qxclose",                "QX9_qxdopen",
    "QX9_qxerror",              "QX9_qxflush",                "QX9_qxlibVersion",
    "QX9_qxopen",               "QX9_qxread",                 "QX9_qxwrite",
};

int main(void) {
    int passed = 0, failed = 0, i;
    HMODULE dll = LoadLibraryA("LIBQX9");
    typedef const char *(*VersionFunc)(void);
    VersionFunc version;
    if (dll == NULL) {
        printf("LoadLibrary(\"LIBQX9\") failed: error %lu\n", (unsigned long)GetLastError());
        printf("dll_load: 0 passed, 1 failed\n");
        return 1;
    }
    for (i = 0; i < 24; i++) {
        FARPROC by_name = GetProcAddress(dll, kNames[i]);
        FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        if (by_name != NULL && by_name == by_ordinal && (i == 0 || strcmp(kNames[i - 1], kNames[i]) < 0)) {
            passed++;
        } else {
            failed++;
            printf("ordinal %d does not resolve to %s\n", i + 1, kNames[i]);
        }
    }
    if (GetProcAddress(dll, MAKEINTRESOURCEA(25)) == NULL) {
        passed++;
    } else {
        failed++;
        printf("ordinal 25 exists\n");
    }
    version = (VersionFunc)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(21));
    if (version != NULL && strncmp(version(), "1.", 2) == 0) {
        passed++;
    } else {
        failed++;
        printf("QX9_qxlibVersion through ordinal 21 failed\n");
    }
    FreeLibrary(dll);
    printf("dll_load: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
