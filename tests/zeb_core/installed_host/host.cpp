// A host written in C++ against the installed libzeb.
#include "host_body.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string version = ZEB_GetVersion();
    return argc == 2 && version == "1.0.19.1217" && host_run(argv[1]) == 0 ? EXIT_SUCCESS
                                                                            : EXIT_FAILURE;
}
