/* A host written in C against the installed libzeb. */
#include "host_body.h"

int main(int argc, char** argv)
{
    return argc == 2 && host_run(argv[1]) == 0 ? 0 : 1;
}
