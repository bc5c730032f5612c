// A minimal host of libscancore, built against the installed kit: with no
// scanner on the bus, opencam reports -1 and leaves the flag untouched.
#include <cls_decl_export.h>
#include <cstdio>

int main() {
    char flag[5] = {'x', 'x', 'x', 'x', 'x'};
    const int rc = opencam(0x04fc, 0x1101, flag, nullptr);
    std::printf("opencam %d\n", rc);
    return rc == -1 && flag[0] == 'x' ? 0 : 1;
}
