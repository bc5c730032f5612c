// The README's minimal host of libzeb, built against the installed kit.
#include <zeb.h>
#include <cstdio>
#include <cstring>

int main() {
    std::printf("libzeb %s\n", ZEB_GetVersion());
    void* log = ZEB_Log_Create("host.log");
    ZEB_Log_Print(log, "started %d", 1);
    ZEB_Log_Delete(log);
    return std::strcmp(ZEB_GetVersion(), "1.0.19.1217") == 0 ? 0 : 1;
}
